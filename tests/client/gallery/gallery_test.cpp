// The gallery's pictures as a player sees them: the gallery program opens
// every view of the client on an X server of its own against the local
// service; each picture must show every button drawn (not one plain
// colour), every label's text readable on its background, and every window
// inside the screen, centred where its place is its parent's or the
// screen's centre. Qt may warn of nothing during the run.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <QDir>
#include <QImage>
#include <QStringList>

#include <cstdio>
#include <string>
#include <vector>

#include "GalleryRecord.h"
#include "ProgramFolder.h"
#include "TempDir.h"

extern char** environ;

namespace {

// Faults of looks that are known and not yet mended, each named as its
// problem line starts ("<view> <check> <widget>"). A fault found that is not
// listed fails the test; a listed one that is no longer found is printed as
// mended, so that the list shrinks.
const char* const kKnownFaults[] = {
    nullptr,
};

// Qt's warnings during the run that are known and not yet mended: each is
// the start of the warning's text.
const char* const kKnownWarnings[] = {
    nullptr,
};

bool KnownWarning(const QString& warning) {
    for (const char* const* k = kKnownWarnings; *k; ++k) {
        if (warning.contains(QString::fromUtf8(*k))) return true;
    }
    return false;
}

// The known fault that names this problem, or null.
const char* KnownFault(const QString& problem) {
    for (const char* const* k = kKnownFaults; *k; ++k) {
        if (problem.startsWith(QString::fromUtf8(*k) + ":")) return *k;
    }
    return nullptr;
}

int RunGallery(const std::string& folder) {
    const std::string gallery = testsupport::FromProgramFolder(GALLERY_PATH);
    std::vector<std::string> args = {gallery, "--out", folder};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, gallery.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Gallery, EveryViewIsDrawnReadableAndInPlace) {
    // KQ_GALLERY_FOLDER names the folder of a run already made
    // (scripts/gallery checks its own run so); otherwise the test makes one.
    testsupport::TempDir tmp;
    std::string folder = qEnvironmentVariable("KQ_GALLERY_FOLDER").toStdString();
    int rc = 0;
    if (folder.empty()) {
        folder = tmp / "gallery";
        rc = RunGallery(folder);
        ASSERT_GE(rc, 0) << "the gallery program did not run to its end";
        ASSERT_NE(2, rc) << "the gallery program could not start its X server or the service";
    }

    gallery::GalleryRecord record;
    QString error;
    ASSERT_TRUE(gallery::ReadRecord(QString::fromStdString(folder + "/views.json"), &record, &error))
        << error.toStdString();
    ASSERT_FALSE(record.views.isEmpty());
    // Each warning once, however often it came.
    QStringList warnings = record.warnings;
    warnings.removeDuplicates();
    for (const auto& w : warnings) {
        if (KnownWarning(w)) {
            std::printf("known warning: %s\n", w.toUtf8().constData());
        } else {
            ADD_FAILURE() << "Qt warned: " << w.toStdString();
        }
    }

    // Every fault a player would see fails the test, but for the known ones.
    for (const auto& view : record.views) {
        const QImage picture(QString::fromStdString(folder) + "/" + view.file);
        for (const auto& p : gallery::Problems(view, picture)) {
            if (KnownFault(p)) {
                std::printf("known fault: %s\n", p.toUtf8().constData());
            } else {
                ADD_FAILURE() << p.toStdString();
            }
        }
    }
    EXPECT_EQ(0, rc) << "some views could not be opened (see the errors above)";
}
