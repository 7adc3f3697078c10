// The hidden test panel: opened by the status bar's hidden gesture, locked
// until the access code of [Other] test_code (common configuration file) is
// entered, then offering the portal's web-inspector switch, the live log
// level, the picture-save request and the three input-log switches. Nothing
// it changes is stored: the switches and the level last until the client
// ends.
//
// GUI thread only. A top-level window without parent; closing only hides
// it; its opener (the main window) owns and deletes it. The switches it
// writes (debugLogMouse, debugLogKeyboard, debugLogGamepad, debugSaveImage)
// are atomics read on other threads.
//
// There is no built-in code: without a configured code the panel stays
// locked. The entered code is compared in constant time.
#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

class TestWidget : public QWidget {
    Q_OBJECT
public:
    explicit TestWidget(QWidget* parent = nullptr);

    // True when both codes are equal and the configured one is not empty;
    // the time taken does not depend on where they differ.
    static bool codeMatches(const QString& entered, const QString& configured);

    // The form, for tests.
    QStackedWidget* pages() const { return m_pStack; }
    QLineEdit* passwordEdit() const { return m_pPassword; }
    QLineEdit* debugPortEdit() const { return m_pDebugPort; }
    QComboBox* logLevelCombo() const { return m_pLogLevel; }
    QCheckBox* debugCheck() const { return m_pDebug; }
    QCheckBox* gamepadCheck() const { return m_pGamepad; }
    QCheckBox* mouseCheck() const { return m_pMouse; }
    QCheckBox* keyboardCheck() const { return m_pKeyboard; }
    QPushButton* imageSaveButton() const { return m_pImageSave; }

signals:
    void signWebInspector(QString port, bool start);
    void signLogLevel(int loglevel);

private slots:
    void slotsComboLogLevel(QString text);
    void slotsCheckBoxDebug(bool checked);
    void slotsCheckBoxSB(bool checked);
    void slotsCheckBoxJS(bool checked);
    void slotsCheckBoxJP(bool checked);
    void slotsBtnImageSave();
    void slotsPassword();

private:
    void setupUi();

    QMap<int, QString> m_mapLevel;
    QStackedWidget* m_pStack = nullptr;
    QLabel* m_pDebugLabel = nullptr;
    QLineEdit* m_pDebugPort = nullptr;
    QCheckBox* m_pDebug = nullptr;
    QComboBox* m_pLogLevel = nullptr;
    QPushButton* m_pImageSave = nullptr;
    QCheckBox* m_pGamepad = nullptr;
    QCheckBox* m_pMouse = nullptr;
    QCheckBox* m_pKeyboard = nullptr;
    QLineEdit* m_pPassword = nullptr;
};
