#include "interactive.hpp"

#include "batch.hpp"
#include "controls.hpp"
#include "host_port.hpp"
#include "session.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace host {
namespace {

int g_signalPipe[2] = {-1, -1};

// SIGUSR1 asks for pictures, SIGTERM and SIGINT for a clean quit; the
// handler only passes the signal on to the event loop.
void OnSignal(int sig) {
    const char c = sig == SIGUSR1 ? 'g' : 'q';
    [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &c, 1);
}

QString Nodes(const std::vector<std::string> &nodes) {
    QStringList l;
    for (const auto &n : nodes) l << QString::fromStdString(n);
    return l.join(QLatin1Char(' '));
}

class HostWindow : public QMainWindow {
public:
    HostWindow(Session &session, HostPort &port, const InteractiveOptions &o) : session_(session), port_(port), options_(o) {
        setObjectName(QStringLiteral("KantelorHost"));
        setWindowTitle(QStringLiteral("Kantelor host - ") + QString::fromStdString(session.netlist().title));
        auto *split = new QSplitter(Qt::Vertical, this);
        tree_ = new QTreeWidget(split);
        tree_->setObjectName(QStringLiteral("circuit"));
        tree_->setColumnCount(4);
        tree_->setHeaderLabels({tr("Name"), tr("Type"), tr("Nodes"), tr("Value")});
        tree_->setRootIsDecorated(true);
        log_ = new QPlainTextEdit(split);
        log_->setObjectName(QStringLiteral("log"));
        log_->setReadOnly(true);
        log_->setMaximumBlockCount(20000);
        split->setStretchFactor(0, 3);
        split->setStretchFactor(1, 2);
        setCentralWidget(split);
        resize(640, 480);
        move(0, 0);

        auto *instruments = new QTreeWidgetItem(tree_, {tr("Instruments")});
        auto *components = new QTreeWidgetItem(tree_, {tr("Components")});
        const CircuitArrays &a = session.arrays();
        for (size_t i = 0; i < a.info.size(); ++i) {
            const ComponentInfo &c = a.info[i];
            auto *parent = c.scope >= 0 ? instruments : components;
            auto *item = new QTreeWidgetItem(parent, {QString::fromStdString(c.name),
                                                      QString::fromStdU16String(c.typeText) + QString::number(c.rank),
                                                      Nodes(c.nodes), QString::fromStdString(c.summary)});
            item->setData(0, Qt::UserRole, c.scope);
        }
        tree_->expandAll();
        tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        if (instruments->childCount() > 0) tree_->setCurrentItem(instruments->child(0));
        connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item, int) { Open(item); });

        auto *file = menuBar()->addMenu(tr("&File"));
        file->addAction(tr("&Quit"), QKeySequence::Quit, this, &QWidget::close);
        statusBar()->showMessage(tr("Double-click an instrument to open it"));

        connect(&port, &HostPort::logLine, this, [this](int, const QString &t) { log_->appendPlainText(t); });
        connect(&port, &HostPort::instrumentWindow, this, [this](bool opened) {
            Note(opened ? tr("instrument window opened") : tr("instrument window closed"));
        });
        connect(&port, &HostPort::activity, this,
                [this](bool on) { Note(on ? tr("instrument active") : tr("instrument idle")); });
        connect(&port, &HostPort::helpRequested, this, [this](int entry) {
            Note(tr("help asked for by module table entry %1: open a scope with a double-click, set its dials, "
                    "press Power; the end time field stops the run.")
                     .arg(entry));
        });
        Note(QString::fromStdString("loaded " + session.netlist().file + (session.identity().empty() ? "" : ", " + session.identity())));
    }

    void Grab() {
        if (options_.grabDir.empty()) return;
        const QDir dir(QString::fromStdString(options_.grabDir));
        if (QScreen *screen = QGuiApplication::primaryScreen()) screen->grabWindow(0).save(dir.filePath("screen.png"), "PNG");
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible()) w->grab().save(dir.filePath(w->objectName() + "-" + QString::number(n++) + ".png"), "PNG");
        std::fprintf(stderr, "kantelor-host: grabbed the screen and %d windows into %s\n", n, options_.grabDir.c_str());
        std::fflush(stderr);
    }

protected:
    void closeEvent(QCloseEvent *e) override {
        // Switch every instrument off, then close its window.
        for (auto &w : scopes_) {
            if (!w) continue;
            if (QWidget *am = Control(w, "AM"); am != nullptr && IsDown(am)) Click(am);
            w->close();
        }
        e->accept();
    }

private:
    void Note(const QString &text) { log_->appendPlainText(QStringLiteral("[host] ") + text); }

    void Open(QTreeWidgetItem *item) {
        if (item == nullptr) return;
        const QVariant v = item->data(0, Qt::UserRole);
        if (!v.isValid() || v.toInt() < 0) return;
        std::string error;
        QWidget *w = session_.OpenScope(static_cast<size_t>(v.toInt()), error);
        if (w == nullptr) {
            Note(QString::fromStdString(error));
            return;
        }
        scopes_.push_back(w);
        // The circuit's own settings for this scope, as a user would set them.
        const ScopeSettings settings = PlacedSettings(session_.netlist().scopes[static_cast<size_t>(v.toInt())]);
        if (const std::string missing = ApplySettings(w, settings); !missing.empty())
            Note(QString::fromStdString("the instrument window lacks the controls " + missing));
        // Where the controls sit on the screen, for scripted sessions.
        QTimer::singleShot(200, w, [w] {
            auto at = [w](const char *name) {
                QWidget *c = Control(w, name);
                if (c == nullptr) return std::string("?");
                const QRect r(c->mapToGlobal(QPoint(0, 0)), c->size());
                return std::to_string(r.x()) + "," + std::to_string(r.y()) + "," + std::to_string(r.width()) + "," +
                       std::to_string(r.height());
            };
            std::fprintf(stderr, "kantelor-host: opened '%s' AM=%s Image1=%s\n", w->windowTitle().toStdString().c_str(),
                         at("AM").c_str(), at("Image1").c_str());
            std::fflush(stderr);
        });
    }

    Session &session_;
    HostPort &port_;
    InteractiveOptions options_;
    QTreeWidget *tree_;
    QPlainTextEdit *log_;
    std::vector<QPointer<QWidget>> scopes_;
};

}  // namespace

int RunInteractive(const InteractiveOptions &o) {
    std::vector<std::string> errors;
    Netlist net = ReadNetlistFile(o.netlist, errors);
    for (const auto &w : net.warnings) std::fprintf(stderr, "%s\n", w.c_str());
    if (!errors.empty()) {
        for (const auto &e : errors) std::fprintf(stderr, "%s\n", e.c_str());
        return kRunBadInput;
    }
    // The host's main window outlives every module it loaded: the port is
    // never destroyed, so a run still finishing at exit reaches a live one.
    static HostPort *port = nullptr;
    port = new HostPort(true);
    // Modules and their threads may use the session's arrays until the
    // process ends; the static keeps it reachable.
    static Session *session = nullptr;
    session = new Session(std::move(net), o.language, o.moduleDir);
    std::string error;
    if (!session->Start(*port, error)) {
        std::fprintf(stderr, "kantelor-host: %s\n", error.c_str());
        return kRunSetupFailed;
    }
    auto *window = new HostWindow(*session, *port, o);
    window->setAttribute(Qt::WA_DeleteOnClose, false);

    if (socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) == 0) {
        auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, window);
        QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
            char c = 0;
            if (read(g_signalPipe[0], &c, 1) != 1) return;
            if (c == 'g') window->Grab();
            else window->close();
        });
        std::signal(SIGUSR1, OnSignal);
        std::signal(SIGTERM, OnSignal);
        std::signal(SIGINT, OnSignal);
    }
    window->show();
    QTimer::singleShot(200, window, [window] {
        auto *tree = window->findChild<QTreeWidget *>(QStringLiteral("circuit"));
        if (tree == nullptr || tree->currentItem() == nullptr) return;
        const QRect r = tree->visualItemRect(tree->currentItem());
        const QPoint p = tree->viewport()->mapToGlobal(r.center());
        std::fprintf(stderr, "kantelor-host: ready, first instrument at %d,%d\n", p.x(), p.y());
        std::fflush(stderr);
    });
    const int rc = QApplication::exec();
    port->beginShutdown();
    delete window;
    return rc;
}

}  // namespace host
