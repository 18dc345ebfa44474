#include "interactive.hpp"

#include "batch.hpp"
#include "controls.hpp"
#include "host_port.hpp"
#include "refusal_text.hpp"
#include "session.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QSocketNotifier>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>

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

void Say(const std::string &s) {
    std::fprintf(stderr, "kantelor-host: %s\n", s.c_str());
    std::fflush(stderr);
}

constexpr int kRecentFiles = 8;
const char kRecentKey[] = "recentFiles";

// Recent netlists, newest first, in the user's settings of the host.
QStringList RecentFiles() {
    QSettings settings(QStringLiteral("kantelor"), QStringLiteral("kantelor-host"));
    return settings.value(QLatin1String(kRecentKey)).toStringList();
}

void RememberFile(const QString &path) {
    QSettings settings(QStringLiteral("kantelor"), QStringLiteral("kantelor-host"));
    QStringList files = settings.value(QLatin1String(kRecentKey)).toStringList();
    files.removeAll(path);
    files.prepend(path);
    while (files.size() > kRecentFiles) files.removeLast();
    settings.setValue(QLatin1String(kRecentKey), files);
}

std::string SettingsText(const ScopeSettings &s) {
    auto dial = [](const std::optional<int> &v) { return v ? std::to_string(*v) : std::string("?"); };
    return "timebase=" + dial(s.timebase) + " sensitivity=" + dial(s.sensitivity) + " div=" + (s.div ? "1" : "0") +
           " position=" + dial(s.position) + " log=" + (s.logScale ? "1" : "0") + " end=" + s.end;
}

QByteArray FileBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class HostWindow : public QMainWindow {
public:
    HostWindow(HostPort &port, const InteractiveOptions &o) : port_(port), options_(o) {
        setObjectName(QStringLiteral("KantelorHost"));
        setWindowTitle(QStringLiteral("Kantelor host"));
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
        connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item, int) { Open(item); });

        auto *file = menuBar()->addMenu(tr("&File"));
        file->addAction(tr("&Open..."), QKeySequence::Open, this, [this] { OpenFile(); });
        reload_ = file->addAction(tr("&Reload"), QKeySequence::Refresh, this, [this] { Reload(false); });
        reload_->setEnabled(false);
        recent_ = file->addMenu(tr("Recent &files"));
        connect(recent_, &QMenu::aboutToShow, this, [this] { FillRecent(); });
        file->addSeparator();
        file->addAction(tr("&Quit"), QKeySequence::Quit, this, &QWidget::close);
        statusBar()->showMessage(tr("Open a netlist with File > Open"));

        // Editors save by writing in place or by replacing the file: the
        // folder is watched too, so that a replaced file is found again.
        reloadTimer_.setSingleShot(true);
        reloadTimer_.setInterval(300);
        connect(&reloadTimer_, &QTimer::timeout, this, [this] { FileChanged(); });
        connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { reloadTimer_.start(); });
        connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
            if (!path_.isEmpty() && !watcher_.files().contains(path_) && QFileInfo::exists(path_)) reloadTimer_.start();
        });

        connect(&port, &HostPort::logLine, this, [this](int, const QString &t) {
            log_->appendPlainText(t);
            // The run ended because its sub-steps ran out: the mathematics
            // module may know what refused them.
            const std::string points = PointsReachedText(options_.language);
            const std::string reason = JournalReason(t.toStdString(), "");
            if (session_ != nullptr && !points.empty() && (reason == points || reason.rfind(points + " ", 0) == 0))
                if (const std::string why = session_->RefusalLine(); !why.empty()) Note(QString::fromStdString(why));
        });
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
    }

    // Loads the netlist at path in place of the current circuit. The
    // instruments open now are switched off and closed, and those whose
    // scope is still in the netlist open again with their dials as they
    // were. On failure the current circuit stays; kRunBadInput for a
    // netlist that does not read, kRunSetupFailed for modules that cannot
    // be had, with the reasons in why.
    int Load(const QString &path, std::string &why) {
        std::vector<std::string> errors;
        Netlist net = ReadNetlistFile(path.toStdString(), errors);
        if (!errors.empty()) {
            why.clear();
            for (const auto &e : errors) why += (why.empty() ? "" : "\n") + e;
            return kRunBadInput;
        }
        for (const auto &w : net.warnings) Note(QString::fromStdString(w));
        // Modules and their threads may use a session's arrays until the
        // process ends, so no session is ever freed; the list keeps them reachable.
        static auto *sessions = new std::vector<Session *>;
        auto *next = sessions->emplace_back(new Session(std::move(net), options_.language, options_.moduleDir));
        if (!next->Start(port_, why)) return kRunSetupFailed;

        const std::vector<Kept> kept = CloseScopes();
        session_ = next;
        path_ = QFileInfo(path).absoluteFilePath();
        loaded_ = FileBytes(path_);
        Fill();
        Watch();
        reload_->setEnabled(true);
        RememberFile(path_);
        setWindowTitle(QStringLiteral("Kantelor host - ") + QString::fromStdString(session_->netlist().title));
        Note(QString::fromStdString("loaded " + session_->netlist().file +
                                    (session_->identity().empty() ? "" : ", " + session_->identity())));
        const auto &scopes = session_->netlist().scopes;
        for (const Kept &k : kept) {
            for (size_t s = 0; s < scopes.size(); ++s) {
                if (scopes[s].key != k.key) continue;
                if (QWidget *w = OpenScope(s, &k.settings, k.at))
                    Say("reopened '" + w->windowTitle().toStdString() + "' " + SettingsText(ReadSettings(w)));
            }
        }
        statusBar()->showMessage(tr("Double-click an instrument to open it"));
        return 0;
    }

    void Grab() {
        if (options_.grabDir.empty()) return;
        const QDir dir(QString::fromStdString(options_.grabDir));
        if (QScreen *screen = QGuiApplication::primaryScreen()) screen->grabWindow(0).save(dir.filePath("screen.png"), "PNG");
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible()) w->grab().save(dir.filePath(w->objectName() + "-" + QString::number(n++) + ".png"), "PNG");
        Say("grabbed the screen and " + std::to_string(n) + " windows into " + options_.grabDir);
    }

    // Where the first instrument of the list sits on the screen, for scripted sessions.
    void SayReady() {
        QTreeWidgetItem *item = tree_->currentItem();
        if (item == nullptr || !item->data(0, Qt::UserRole).isValid()) {
            Say("ready");
            return;
        }
        const QRect r = tree_->visualItemRect(item);
        const QPoint p = tree_->viewport()->mapToGlobal(r.center());
        Say("ready, first instrument at " + std::to_string(p.x()) + "," + std::to_string(p.y()));
    }

protected:
    void closeEvent(QCloseEvent *e) override {
        CloseScopes();
        e->accept();
    }

private:
    // An instrument window open before a reload: its scope, dials and place.
    struct Kept {
        std::string key;
        ScopeSettings settings;
        QPoint at;
    };
    struct OpenWindow {
        QPointer<QWidget> window;
        std::string key;
    };

    void Note(const QString &text) { log_->appendPlainText(QStringLiteral("[host] ") + text); }

    void Fill() {
        tree_->clear();
        auto *instruments = new QTreeWidgetItem(tree_, {tr("Instruments")});
        auto *components = new QTreeWidgetItem(tree_, {tr("Components")});
        const CircuitArrays &a = session_->arrays();
        for (const ComponentInfo &c : a.info) {
            auto *parent = c.scope >= 0 ? instruments : components;
            auto *item = new QTreeWidgetItem(parent, {QString::fromStdString(c.name),
                                                      QString::fromStdU16String(c.typeText) + QString::number(c.rank),
                                                      Nodes(c.nodes), QString::fromStdString(c.summary)});
            if (c.scope >= 0) item->setData(0, Qt::UserRole, c.scope);
        }
        tree_->expandAll();
        tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        if (instruments->childCount() > 0) tree_->setCurrentItem(instruments->child(0));
    }

    void Watch() {
        if (!watcher_.files().isEmpty()) watcher_.removePaths(watcher_.files());
        if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
        watcher_.addPath(path_);
        watcher_.addPath(QFileInfo(path_).absolutePath());
    }

    // Switches every instrument off, closes its window and says what it was.
    std::vector<Kept> CloseScopes() {
        std::vector<Kept> kept;
        for (auto &o : scopes_) {
            QWidget *w = o.window;
            if (w == nullptr) continue;
            kept.push_back({o.key, ReadSettings(w), w->pos()});
            if (QWidget *am = Control(w, "AM"); am != nullptr && IsDown(am)) Click(am);
            w->close();
        }
        scopes_.clear();
        return kept;
    }

    QWidget *OpenScope(size_t s, const ScopeSettings *settings, std::optional<QPoint> at) {
        std::string error;
        QWidget *w = session_->OpenScope(s, error);
        if (w == nullptr) {
            Note(QString::fromStdString(error));
            return nullptr;
        }
        const ScopeEntry &scope = session_->netlist().scopes[s];
        scopes_.push_back({w, scope.key});
        // The circuit's own settings for a scope opened afresh, as a user would set them.
        const ScopeSettings applied = settings ? *settings : PlacedSettings(scope);
        if (const std::string missing = ApplySettings(w, applied); !missing.empty())
            Note(QString::fromStdString("the instrument window lacks the controls " + missing));
        if (at) w->move(*at);
        // Where the controls sit on the screen, for scripted sessions.
        QTimer::singleShot(200, w, [w] {
            auto place = [w](const char *name) {
                QWidget *c = Control(w, name);
                if (c == nullptr) return std::string("?");
                const QRect r(c->mapToGlobal(QPoint(0, 0)), c->size());
                return std::to_string(r.x()) + "," + std::to_string(r.y()) + "," + std::to_string(r.width()) + "," +
                       std::to_string(r.height());
            };
            Say("opened '" + w->windowTitle().toStdString() + "' AM=" + place("AM") + " Image1=" + place("Image1") +
                " CurRotaV1=" + place("CurRotaV1"));
        });
        return w;
    }

    void Open(QTreeWidgetItem *item) {
        if (item == nullptr || session_ == nullptr) return;
        const QVariant v = item->data(0, Qt::UserRole);
        if (!v.isValid() || v.toInt() < 0) return;
        OpenScope(static_cast<size_t>(v.toInt()), nullptr, std::nullopt);
    }

    // False, with the reasons in the log, when the current circuit stays.
    bool LoadAndSay(const QString &path) {
        std::string why;
        if (Load(path, why) == 0) return true;
        Note(tr("cannot load %1:").arg(path));
        Note(QString::fromStdString(why));
        statusBar()->showMessage(tr("%1 was not loaded; see the log").arg(QFileInfo(path).fileName()));
        return false;
    }

    void OpenFile() {
        const QString start = path_.isEmpty() ? QDir::currentPath() : QFileInfo(path_).absolutePath();
        const QString path = QFileDialog::getOpenFileName(this, tr("Open a netlist"), start,
                                                          tr("SPICE netlists (*.cir *.net *.sp *.spi);;All files (*)"));
        if (!path.isEmpty()) LoadAndSay(path);
    }

    void Reload(bool automatic) {
        if (path_.isEmpty()) return;
        const bool running = std::any_of(scopes_.begin(), scopes_.end(), [](const OpenWindow &o) {
            QWidget *am = o.window ? Control(o.window, "AM") : nullptr;
            return am != nullptr && IsDown(am);
        });
        if (!LoadAndSay(path_) || !automatic) return;
        Note(running ? tr("the netlist changed on disk: reloaded, runs switched off")
                     : tr("the netlist changed on disk: reloaded"));
        Say("reloaded " + path_.toStdString() + " as it changed on disk");
    }

    // The watched netlist changed: reloaded when its text did.
    void FileChanged() {
        if (path_.isEmpty()) return;
        if (!QFileInfo::exists(path_)) return;  // being replaced: the folder's change brings it back
        if (!watcher_.files().contains(path_)) watcher_.addPath(path_);
        if (FileBytes(path_) == loaded_) return;
        Reload(true);
    }

    void FillRecent() {
        recent_->clear();
        const QStringList files = RecentFiles();
        if (files.isEmpty()) {
            recent_->addAction(tr("(none)"))->setEnabled(false);
            return;
        }
        for (const QString &f : files) recent_->addAction(f, this, [this, f] { LoadAndSay(f); });
    }

    HostPort &port_;
    InteractiveOptions options_;
    Session *session_ = nullptr;  // the circuit shown; null before the first load
    QString path_;                // its netlist, absolute
    QByteArray loaded_;           // the netlist's text as loaded
    QTreeWidget *tree_;
    QPlainTextEdit *log_;
    QAction *reload_;
    QMenu *recent_;
    QFileSystemWatcher watcher_;
    QTimer reloadTimer_;
    std::vector<OpenWindow> scopes_;
};

}  // namespace

int RunInteractive(const InteractiveOptions &o) {
    // The host's main window outlives every module it loaded: the port is
    // never destroyed, so a run still finishing at exit reaches a live one.
    static HostPort *port = nullptr;
    port = new HostPort(true);
    auto *window = new HostWindow(*port, o);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    if (!o.netlist.empty()) {
        std::string why;
        if (const int status = window->Load(QString::fromStdString(o.netlist), why); status != 0) {
            if (status == kRunSetupFailed) {
                Say(why);
            } else {
                std::fprintf(stderr, "%s\n", why.c_str());
            }
            port->beginShutdown();
            delete window;
            return status;
        }
    }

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
    QTimer::singleShot(200, window, [window] { window->SayReady(); });
    const int rc = QApplication::exec();
    port->beginShutdown();
    delete window;
    return rc;
}

}  // namespace host
