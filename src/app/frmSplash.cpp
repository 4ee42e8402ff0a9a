#include "app/frmSplash.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include "app/Module1.h"
#include "console/frame_style.h"
#include "console/maker.h"
#include "console/song_font.h"

namespace
{

// Layout positions are kept in twips, 15 to the pixel.
constexpr int px(int twips)
{
    return twips / 15;
}

const QColor AddressBlue(0, 0, 255);
const QColor AddressBlack(0, 0, 0);

void SetTextColour(QLabel *label, const QColor &colour)
{
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
}

} // namespace

static void LoadAppResources()
{
    // The resources live in a static library: register them explicitly.
    Q_INIT_RESOURCE(app);
}

frmSplash::frmSplash(MainWindowFactory showMainWindow, ShellOpener opener, QWidget *parent)
    : QWidget(parent), showMainWindow_(std::move(showMainWindow)), opener_(std::move(opener))
{
    LoadAppResources();
    setObjectName(QStringLiteral("frmSplash"));

    // No border, no title bar and no task-bar button. On Windows a tool window keeps
    // out of the task bar; X11 desktops leave splash windows out of theirs.
#ifdef Q_OS_WIN
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
#else
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
#endif
    // Such windows do not count as application windows by default; this one does:
    // when it closes and nothing else is open, the program ends.
    setAttribute(Qt::WA_QuitOnClose, true);
    setAttribute(Qt::WA_DeleteOnClose, true);
    setFixedSize(ClientWidth, ClientHeight);
    setFont(SongFont(9));
    setMouseTracking(true);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, &frmSplash::Timer1_Timer);

    Frame1 = new QGroupBox(tr("版权信息"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(px(0), px(9630), px(12030), px(1005));
    // The caption sits in the frame's top border line, as in the main window.
    DrawCaptionInBorder(Frame1);
    Frame1->setMouseTracking(true);
    Frame1->installEventFilter(this);

    Label1 = new QLabel(Frame1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(px(135), px(270), px(7260), px(285));
    Label1->setFont(SongFont(9));
    Label1->setMouseTracking(true);
    Label1->installEventFilter(this);

    labURL = new QLabel(Frame1);
    labURL->setObjectName(QStringLiteral("labURL"));
    labURL->setFont(SongFont(9));
    labURL->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labURL->setText(QString::fromLatin1(MakerUrl));
    labURL->move(px(5190), px(540));
    labURL->adjustSize(); // sized to its text
    labURL->setMouseTracking(true);
    labURL->installEventFilter(this);
}

frmSplash::~frmSplash() = default;

void frmSplash::Show()
{
    if (!loaded_)
        Form_Load();
    if (!shownOnce_) {
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            move(area.x() + (area.width() - width()) / 2,
                 area.y() + (area.height() - height()) / 2);
        }
    }
    show();
}

void frmSplash::Form_Load()
{
    loaded_ = true;
    Label1->setText(tr("TQ08-R 模拟量输出模块调试软件 Corvane") + QStringLiteral(" ") +
                    QString::fromLatin1(ProductVersion));
}

void frmSplash::Form_Activate()
{
    // A running timer keeps its rhythm when the window is activated again.
    if (!Module1::SplashEnabled)
        Timer1->stop();
    else if (!Timer1->isActive())
        Timer1->start();
}

void frmSplash::Form_Click()
{
    Timer1->stop();
    Unload();
}

void frmSplash::Timer1_Timer()
{
    ++SplashTicks;
    if (SplashTicks == 15) {
        Module1::SplashEnabled = false;
        // The main window loads completely (port probe, a possible message box) before
        // this tick returns; the splash screen may be gone by then.
        QPointer<frmSplash> self(this);
        QWidget *shown = showMainWindow_ ? showMainWindow_() : nullptr;
        if (!self)
            return;
        mainWindow_ = shown;
    } else if (SplashTicks == 20) {
        Timer1->stop();
        SplashTicks = 0;
        Unload();
    }
}

void frmSplash::labURL_Click()
{
    if (opener_)
        opener_(labURL->text(), QString(), ModOpenFile::ShowNoActivate);
}

void frmSplash::labURL_MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, float, float)
{
    SetTextColour(labURL, AddressBlue);
}

void frmSplash::Frame1_MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, float, float)
{
    SetTextColour(labURL, AddressBlack);
}

void frmSplash::Unload()
{
    close(); // deleted afterwards (WA_DeleteOnClose)
}

bool frmSplash::event(QEvent *e)
{
    if (e->type() == QEvent::WindowActivate)
        Form_Activate();
    return QWidget::event(e);
}

bool frmSplash::eventFilter(QObject *watched, QEvent *e)
{
    const bool isUrl = watched == labURL;
    const bool isStrip = watched == Frame1 || watched == Label1;
    if (!isUrl && !isStrip)
        return QWidget::eventFilter(watched, e);

    switch (e->type()) {
    case QEvent::MouseMove: {
        auto *me = static_cast<QMouseEvent *>(e);
        const QPointF pos = me->position();
        if (isUrl)
            labURL_MouseMove(me->buttons(), me->modifiers(), pos.x(), pos.y());
        else if (watched == Frame1)
            Frame1_MouseMove(me->buttons(), me->modifiers(), pos.x(), pos.y());
        // Moves over Label1 change nothing.
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto *me = static_cast<QMouseEvent *>(e);
        if (isUrl && me->button() == Qt::LeftButton)
            pressOnUrl_ = true;
        // The strip is no part of the picture: its clicks never close the splash screen.
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *me = static_cast<QMouseEvent *>(e);
        if (isUrl && me->button() == Qt::LeftButton) {
            const bool click = pressOnUrl_ && labURL->rect().contains(me->position().toPoint());
            pressOnUrl_ = false;
            if (click)
                labURL_Click();
        }
        return true;
    }
    default: return QWidget::eventFilter(watched, e);
    }
}

QImage frmSplash::Picture() const
{
    // Read as an image, not as a pixmap: QPixmap's loader would keep a copy in the
    // process-wide pixmap cache for as long as the program runs.
    return QImage(QStringLiteral(":/app/splash.jpg"));
}

void frmSplash::paintEvent(QPaintEvent *e)
{
    // The strip below the picture repaints on its own (the address changes colour);
    // only a painting that reaches the picture decodes it.
    if (!e->region().intersects(QRect(0, 0, PictureWidth, PictureHeight)))
        return;
    QPainter painter(this);
    painter.drawImage(0, 0, Picture()); // unscaled, from the top left corner
}

void frmSplash::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (!shownOnce_ && !e->spontaneous()) {
        shownOnce_ = true;
        // The first activation follows the first showing at once, whether or not the
        // desktop hands a splash window the focus.
        Form_Activate();
    }
}

void frmSplash::mousePressEvent(QMouseEvent *e)
{
    // Only the picture area (the window outside the strip) counts as the form's own.
    pressOnPicture_ = e->button() == Qt::LeftButton && childAt(e->position().toPoint()) == nullptr;
    QWidget::mousePressEvent(e);
}

void frmSplash::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        const QPoint pos = e->position().toPoint();
        const bool click = pressOnPicture_ && rect().contains(pos) && childAt(pos) == nullptr;
        pressOnPicture_ = false;
        if (click) {
            Form_Click();
            return;
        }
    }
    QWidget::mouseReleaseEvent(e);
}
