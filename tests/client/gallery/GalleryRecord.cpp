/*
 * Carries one gallery run through a JSON file and turns its entries into fault lines. WriteRecord
 * stores the views with their windows, buttons, labels and errors, and the run's warnings;
 * ReadRecord rebuilds them through converters that mirror the writing ones. The keys on both sides
 * must stay in step, since a key missing on reading yields an empty value and no error. Problems
 * needs the loaded picture beside the entry and leaves the pixel and placement questions to
 * PictureChecks.
 */
#include "GalleryRecord.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "PictureChecks.h"

namespace gallery {

namespace {

QJsonArray FromRect(const QRect& r) { return QJsonArray{r.x(), r.y(), r.width(), r.height()}; }

QRect ToRect(const QJsonValue& v) {
    const QJsonArray a = v.toArray();
    // An array of another length, or a value that is no array, gives a null rectangle; the four
    // numbers are x, y, width and height, as FromRect writes them.
    if (a.size() != 4) return QRect();
    return QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
}

QJsonArray FromWidgets(const QList<WidgetEntry>& list) {
    QJsonArray out;
    for (const auto& w : list) out.append(QJsonObject{{"name", w.name}, {"text", w.text}, {"rect", FromRect(w.rect)}});
    return out;
}

QList<WidgetEntry> ToWidgets(const QJsonValue& v) {
    QList<WidgetEntry> out;
    for (const auto& item : v.toArray()) {
        const QJsonObject o = item.toObject();
        out.append({o["name"].toString(), o["text"].toString(), ToRect(o["rect"])});
    }
    return out;
}

QStringList ToStrings(const QJsonValue& v) {
    QStringList out;
    for (const auto& item : v.toArray()) out << item.toString();
    return out;
}

}  // namespace

bool WriteRecord(const QString& path, const GalleryRecord& record) {
    QJsonArray views;
    for (const auto& v : record.views) {
        QJsonArray windows;
        for (const auto& w : v.windows) {
            windows.append(QJsonObject{{"name", w.name},
                                       {"frame", FromRect(w.frame)},
                                       {"area", FromRect(w.area)},
                                       {"placement", w.placement},
                                       {"reference", FromRect(w.reference)},
                                       {"translucent", w.translucent}});
        }
        views.append(QJsonObject{{"name", v.name},
                                 {"title", v.title},
                                 {"file", v.file},
                                 {"origin", QJsonArray{v.origin.x(), v.origin.y()}},
                                 {"windows", windows},
                                 {"buttons", FromWidgets(v.buttons)},
                                 {"labels", FromWidgets(v.labels)},
                                 {"errors", QJsonArray::fromStringList(v.errors)}});
    }
    const QJsonObject root{{"views", views}, {"warnings", QJsonArray::fromStringList(record.warnings)}};
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const QByteArray bytes = QJsonDocument(root).toJson();
    // A short write counts as a failure, but the previous file is already truncated by then.
    return f.write(bytes) == bytes.size();
}

bool ReadRecord(const QString& path, GalleryRecord* record, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = "cannot open " + path;
        return false;
    }
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &parse);
    if (!doc.isObject()) {
        *error = path + ": " + parse.errorString();
        return false;
    }
    const QJsonObject root = doc.object();
    // Clearing waits until the document is known to be an object, so a failed read leaves the
    // record as it was.
    record->views.clear();
    for (const auto& item : root["views"].toArray()) {
        const QJsonObject o = item.toObject();
        ViewEntry v;
        v.name = o["name"].toString();
        v.title = o["title"].toString();
        v.file = o["file"].toString();
        const QJsonArray origin = o["origin"].toArray();
        // at() gives an undefined value beyond the end, so a missing origin reads as (0, 0).
        v.origin = QPoint(origin.at(0).toInt(), origin.at(1).toInt());
        for (const auto& w : o["windows"].toArray()) {
            const QJsonObject wo = w.toObject();
            // These values are positional: their order must follow WindowEntry's fields.
            v.windows.append({wo["name"].toString(), ToRect(wo["frame"]), ToRect(wo["area"]),
                              wo["placement"].toString(), ToRect(wo["reference"]), wo["translucent"].toBool()});
        }
        v.buttons = ToWidgets(o["buttons"]);
        v.labels = ToWidgets(o["labels"]);
        v.errors = ToStrings(o["errors"]);
        record->views.append(v);
    }
    record->warnings = ToStrings(root["warnings"]);
    return true;
}

QStringList Problems(const ViewEntry& view, const QImage& picture) {
    QStringList out;
    for (const auto& e : view.errors) out << QString("%1 error %2").arg(view.name, e);
    // Without a picture the checks below are skipped, the placement ones too, so this line is the
    // last one for the view.
    if (picture.isNull()) {
        out << QString("%1 error no picture %2").arg(view.name, view.file);
        return out;
    }
    for (const auto& b : view.buttons) {
        // Screen coordinates become picture coordinates: with origin (100, 50), a button at (130,
        // 70) is sampled from (30, 20). A button wholly outside the picture has no pixel to sample
        // and counts as blank.
        if (LooksEmpty(picture, InsideEdge(b.rect.translated(-view.origin)))) {
            out << QString("%1 blank %2: nothing drawn inside its edge").arg(view.name, b.name);
        }
    }
    for (const auto& l : view.labels) {
        const TextSample s = SampleText(picture, l.rect.translated(-view.origin));
        // A label with nothing drawn, or wholly outside the picture, keeps the ratio 1 and is
        // reported here as well.
        if (s.ratio < kMinTextContrast) {
            out << QString("%1 contrast %2: \"%3\" drawn %4 on %5 (%6:1, at least %7:1 wanted)")
                       .arg(view.name, l.name, l.text, s.ink.name(), s.background.name())
                       .arg(s.ratio, 0, 'f', 2)
                       .arg(kMinTextContrast);
        }
    }
    for (const auto& w : view.windows) {
        const QString outside = OutsideOf(w.frame, w.area);
        if (!outside.isEmpty()) out << QString("%1 outside %2: %3").arg(view.name, w.name, outside);
        QString centre;
        if (w.placement == "parent") centre = NotCentredOn(w.frame, w.reference, w.area);
        if (w.placement == "screen") centre = NotCentredOn(w.frame, w.area, w.area);
        // NotCentredOn may itself return the text about leaving the area, which is already
        // reported above, so a window outside its area gets no second placement line.
        if (!centre.isEmpty() && outside.isEmpty())
            out << QString("%1 off-centre %2: %3").arg(view.name, w.name, centre);
        if (w.translucent && CornersBlack(picture, w.frame.translated(-view.origin)))
            out << QString("%1 opaque %2: its transparent corners are drawn black").arg(view.name, w.name);
    }
    return out;
}

}  // namespace gallery
