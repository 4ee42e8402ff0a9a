#pragma once

#include <functional>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "app/ModOpenFile.h"

class QGroupBox;
class QLabel;
class QTimer;

// The splash screen: a borderless picture window with a strip that names the
// product, its version and the maker's web address. Its 100 ms timer shows
// the main window at the 15th tick and closes the splash screen at the 20th.
// A click on the picture closes it at once; a click on the address opens the
// address with the desktop's default handler.
class frmSplash : public QWidget
{
    Q_OBJECT

public:
    // Makes the main window, loads it and shows it (not modal); the splash
    // screen calls it at its 15th tick.
    using MainWindowFactory = std::function<QWidget *()>;

    explicit frmSplash(MainWindowFactory showMainWindow,
                       ShellOpener opener = ModOpenFile::ShellOpen, QWidget *parent = nullptr);
    ~frmSplash() override;

    // Runs Form_Load once (unless it ran already), then shows the splash screen
    // centred on the screen; its first activation follows at once.
    void Show();

    // ---- event handlers ----
    void Form_Load();
    void Form_Activate();
    void Form_Click();
    void Timer1_Timer();
    void labURL_Click();
    void labURL_MouseMove(Qt::MouseButtons button, Qt::KeyboardModifiers shift, float x, float y);
    void Frame1_MouseMove(Qt::MouseButtons button, Qt::KeyboardModifiers shift, float x, float y);

    // Ticks of Timer1 so far; back to 0 at the 20th.
    int SplashTicks = 0;

    // ---- controls (objectName = member name) ----
    QTimer *Timer1 = nullptr;
    QGroupBox *Frame1 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *labURL = nullptr;

    // The main window shown at the 15th tick, while it exists.
    QWidget *MainWindow() const { return mainWindow_; }
    // The background picture (800 x 641), drawn unscaled from the top left. It is decoded
    // from the program's resources for each painting and not kept: the window's backing
    // store holds the painted pixels, so the decoded copy would only double them.
    QImage Picture() const;

    static constexpr int ClientWidth = 801;
    static constexpr int ClientHeight = 712;
    static constexpr int PictureWidth = 800;
    static constexpr int PictureHeight = 641;

protected:
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    // Closes the splash screen for good; it is deleted afterwards.
    void Unload();

    MainWindowFactory showMainWindow_;
    ShellOpener opener_;
    QPointer<QWidget> mainWindow_;
    bool loaded_ = false;
    bool shownOnce_ = false;
    bool pressOnPicture_ = false;
    bool pressOnUrl_ = false;
};
