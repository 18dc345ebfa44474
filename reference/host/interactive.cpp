// SPDX-License-Identifier: GPL-3.0-or-later
#include "interactive.hpp"

#include "batch.hpp"
#include "controls.hpp"
#include "help.hpp"
#include "host_port.hpp"
#include "log_pane.hpp"
#include "refusal_text.hpp"
#include "session.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QSocketNotifier>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <utility>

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

// The work of a slot: what it throws ends here, told on standard error, as
// no exception may leave a slot for Qt's event loop.
template <class F>
void Guarded(F &&work) noexcept {
    try {
        work();
    } catch (const std::exception &e) {
        Say(std::string("internal error: ") + e.what());
    } catch (...) {
        Say("internal error");
    }
}

// What asked for a netlist read, which says what its result tells.
enum class ReadFor { Open, Reload, Change };

// What tells a file's change without reading it: the link itself and what it
// leads to, their identities, size and times.
struct Stamp {
    struct stat link {}, file {};
    bool linkOk = false, fileOk = false;
};

Stamp StampOf(const QString &path) {
    Stamp s;
    const QByteArray name = QFile::encodeName(path);
    s.linkOk = ::lstat(name.constData(), &s.link) == 0;
    s.fileOk = ::stat(name.constData(), &s.file) == 0;
    return s;
}

bool Same(const Stamp &a, const Stamp &b) {
    auto same = [](const struct stat &x, const struct stat &y) {
        return x.st_dev == y.st_dev && x.st_ino == y.st_ino && x.st_mode == y.st_mode && x.st_size == y.st_size &&
               x.st_mtim.tv_sec == y.st_mtim.tv_sec && x.st_mtim.tv_nsec == y.st_mtim.tv_nsec &&
               x.st_ctim.tv_sec == y.st_ctim.tv_sec && x.st_ctim.tv_nsec == y.st_ctim.tv_nsec;
    };
    return a.linkOk == b.linkOk && a.fileOk == b.fileOk && (!a.linkOk || same(a.link, b.link)) &&
           (!a.fileOk || same(a.file, b.file));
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
        log_ = new LogPane(split);
        split->setStretchFactor(0, 3);
        split->setStretchFactor(1, 2);
        setCentralWidget(split);
        resize(640, 480);
        move(0, 0);
        connect(tree_, &QTreeWidget::itemDoubleClicked, this,
                [this](QTreeWidgetItem *item, int) { Guarded([&] { Open(item); }); });

        auto *file = menuBar()->addMenu(tr("&File"));
        file->addAction(tr("&Open..."), QKeySequence::Open, this, [this] { Guarded([&] { OpenFile(); }); });
        reload_ = file->addAction(tr("&Reload"), QKeySequence::Refresh, this, [this] { Guarded([&] { Reload(); }); });
        reload_->setEnabled(false);
        recent_ = file->addMenu(tr("Recent &files"));
        connect(recent_, &QMenu::aboutToShow, this, [this] { Guarded([&] { FillRecent(); }); });
        file->addSeparator();
        file->addAction(tr("&Quit"), QKeySequence::Quit, this, &QWidget::close);
        FillHelpMenu(menuBar()->addMenu(tr("&Help")), this, [](QWidget *self) {
            const Session *s = static_cast<HostWindow *>(self)->session_;
            return s != nullptr ? QString::fromStdString(s->identity()) : QString();
        });
        statusBar()->showMessage(tr("Open a netlist with File > Open"));
        // What the status bar says, for scripted sessions.
        connect(statusBar(), &QStatusBar::messageChanged, this, [](const QString &m) {
            if (!m.isEmpty()) Say("status: " + m.toStdString());
        });

        // Editors save by writing in place or by replacing the file: the
        // folder is watched too, so that a replaced file is found again.
        reloadTimer_.setSingleShot(true);
        reloadTimer_.setInterval(300);
        connect(&reloadTimer_, &QTimer::timeout, this, [this] { Guarded([&] { FileChanged(); }); });
        connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] {
            written_ = true;
            reloadTimer_.start();
        });
        // A file replaced by a link is watched through the link: only the
        // folder sees what replaces it next, so every change of the folder is
        // looked at (by the file's stamp, which costs no read).
        connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
            if (!path_.isEmpty() && QFileInfo::exists(path_)) reloadTimer_.start();
        });

        connect(&port, &HostPort::logLine, this, [this](int, const QString &t) {
            log_->AddModuleLine(t);
            RunEnded(t);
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
        // F1 in an instrument window: the page of its controls and dials.
        connect(&port, &HostPort::helpRequested, this, [this](int entry) {
            Note(tr("help asked for by module table entry %1: open a scope with a double-click, set its dials, "
                    "press Power; the end time field stops the run.")
                     .arg(entry));
            Guarded([this] { ShowHelpPage(this, 0); });
        });
    }

    // Puts the netlist read in place of the current circuit. The
    // instruments open now are switched off and closed; on a reload of the
    // same file, those whose scope is still in the netlist open again with
    // their dials as they were (set afresh where the scope's line changed).
    // On failure the current circuit stays; kRunBadInput for a
    // netlist that does not read, kRunSetupFailed for modules that cannot
    // be had, with the reasons in why.
    int Load(NetlistRead &read, std::string &why) {
        if (!read.net) {
            why.clear();
            for (const auto &e : read.errors) why += (why.empty() ? "" : "\n") + e;
            if (why.empty()) why = read.path + ":1: the netlist could not be read";
            return kRunBadInput;
        }
        Netlist &net = *read.net;
        for (const auto &w : net.warnings) Note(QString::fromStdString(w));
        // Modules and their threads may use a session's arrays until the
        // process ends, so no session is ever freed; the list keeps them reachable.
        static auto *sessions = new std::vector<Session *>;
        auto *next = sessions->emplace_back(new Session(std::move(net), options_.language, options_.moduleDir));
        if (!next->Start(port_, why)) return kRunSetupFailed;

        // The windows of the circuit shown are switched off now and closed
        // once those of the new one are open, which take over their pictures.
        std::vector<Kept> kept = SwitchOffScopes();
        // Only a reload of the same file is the same circuit: its scopes
        // keep what their components saved while their lines stay as they were.
        const QString path = QFileInfo(QString::fromStdString(read.path)).absoluteFilePath();
        const bool sameFile = session_ != nullptr && path == path_;
        if (!sameFile) places_.clear();
        std::set<std::string> opened;
        const auto &scopes = next->netlist().scopes;
        for (size_t s = 0; s < scopes.size() && sameFile; ++s) {
            const auto &was = session_->netlist().scopes;
            const auto before = std::find_if(was.begin(), was.end(),
                                             [&](const ScopeEntry &b) { return b.key == scopes[s].key; });
            if (before == was.end() || !KeepsSavedDials(sameFile, &*before, opened_.count(before->key) > 0, scopes[s]))
                continue;
            next->TakeSavedDials(s, *session_, static_cast<size_t>(before - was.begin()));
            opened.insert(scopes[s].key);
        }
        opened_ = std::move(opened);
        session_ = next;
        path_ = path;
        loaded_ = std::move(read.text);
        Fill();
        Watch();
        reload_->setEnabled(true);
        RememberFile(path_);
        setWindowTitle(QStringLiteral("Kantelor host - ") + QString::fromStdString(session_->netlist().title));
        Note(QString::fromStdString("loaded " + session_->netlist().file +
                                    (session_->identity().empty() ? "" : ", " + session_->identity())));
        for (const Kept &k : kept) {
            for (size_t s = 0; s < scopes.size() && sameFile; ++s) {
                if (scopes[s].key != k.key) continue;
                // A changed line sets the window afresh, where it was.
                const bool keeps = opened_.count(k.key) > 0;
                QWidget *w = OpenScope(s, keeps ? &k.settings : nullptr, k.at);
                if (w == nullptr) continue;
                // The last picture stays until the instrument is switched on again.
                bool took = false;
                if (k.window != nullptr)
                    QMetaObject::invokeMethod(w, "AdoptPicture", Qt::DirectConnection, Q_RETURN_ARG(bool, took),
                                              Q_ARG(QWidget *, k.window.data()));
                Say("reopened '" + w->windowTitle().toStdString() + "' " + SettingsText(ReadSettings(w)) +
                    (took ? " with its picture" : ""));
            }
        }
        for (const Kept &k : kept)
            if (k.window != nullptr) k.window->close();
        const auto &warnings = session_->netlist().warnings;
        statusBar()->showMessage(
            warnings.empty() ? tr("Double-click an instrument to open it")
                                 : tr("Loaded with %n warning(s), the first: %1", nullptr,
                                      static_cast<int>(warnings.size()))
                                       .arg(QString::fromStdString(warnings.front())));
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

    // Where the instruments of the list sit on the screen, for scripted sessions.
    void SayReady() {
        QTreeWidgetItem *item = tree_->currentItem();
        if (item == nullptr || !item->data(0, Qt::UserRole).isValid()) {
            Say("ready");
            return;
        }
        auto at = [this](QTreeWidgetItem *i) {
            const QPoint p = tree_->viewport()->mapToGlobal(tree_->visualItemRect(i).center());
            return std::to_string(p.x()) + "," + std::to_string(p.y());
        };
        std::string all;
        if (QTreeWidgetItem *instruments = item->parent())
            for (int k = 0; k < instruments->childCount(); ++k) all.append(" ").append(at(instruments->child(k)));
        Say("ready, first instrument at " + at(item) + "; instruments at" + all);
    }

    // Waits up to ms for the reads still running; false when one is still
    // running then (it cannot be stopped from outside the reader).
    bool WaitForReads(int ms) {
        const QDeadlineTimer deadline(ms);
        for (auto it = reads_.begin(); it != reads_.end();) {
            if (!(*it)->wait(deadline)) return false;
            delete *it;
            it = reads_.erase(it);
        }
        return true;
    }

protected:
    void closeEvent(QCloseEvent *e) override {
        for (const Kept &k : SwitchOffScopes())
            if (k.window != nullptr) k.window->close();
        e->accept();
    }

    // Where an instrument window was when it went, so that the next one of
    // its scope opens there.
    bool eventFilter(QObject *watched, QEvent *e) override {
        if (e->type() == QEvent::Hide && watched->isWidgetType()) {
            Guarded([&] {
                auto *w = static_cast<QWidget *>(watched);
                for (const OpenWindow &o : scopes_)
                    if (o.window == w) places_[o.key] = w->geometry();
            });
        }
        return QMainWindow::eventFilter(watched, e);
    }

private:
    // An instrument window open before a reload: its scope, dials, place
    // (the client area's, as the window's geometry is set) and the window
    // itself until it is closed.
    struct Kept {
        std::string key;
        ScopeSettings settings;
        QRect at;
        QPointer<QWidget> window;
    };
    struct OpenWindow {
        QPointer<QWidget> window;
        std::string key;
    };

    void Note(const QString &text) { log_->AddHostLine(text); }

    // A run's journal line of the end of an instrument window's run, in the
    // status bar: the window is off then, though its time-base lamp stays lit
    // (the instrument turns it off only at power-off).
    void RunEnded(const QString &line) {
        static const QRegularExpression journal(QStringLiteral("^0132;[^;]*;(\\d+:\\d\\d:\\d\\d:\\d{6})\\*(.*)$"),
                                                QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch m = journal.match(line);
        if (!m.hasMatch()) return;
        const QString rest = m.captured(2);
        for (const OpenWindow &o : scopes_) {
            if (o.window == nullptr) continue;
            const QString title = o.window->windowTitle();
            if (!rest.startsWith(title + QLatin1Char(':'))) continue;
            statusBar()->showMessage(
                tr("%1: the run ended at %2: %3").arg(title, m.captured(1), rest.mid(title.size() + 1).trimmed()));
            return;
        }
    }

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

    // Switches every instrument off and says what each window was; the
    // caller closes them.
    std::vector<Kept> SwitchOffScopes() {
        std::vector<Kept> kept;
        for (auto &o : scopes_) {
            QWidget *w = o.window;
            if (w == nullptr) continue;
            w->removeEventFilter(this);
            kept.push_back({o.key, ReadSettings(w), w->geometry(), w});
            if (QWidget *am = Control(w, "AM"); am != nullptr && IsDown(am)) Click(am);
        }
        scopes_.clear();
        return kept;
    }

    // A window opened afresh goes beside the host's, each one further down
    // the cascade, on the host's screen.
    void PlaceBeside(QWidget *w) {
        QScreen *screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
        if (screen == nullptr) return;
        const int n = static_cast<int>(std::count_if(scopes_.begin(), scopes_.end(), [w](const OpenWindow &o) {
                          return o.window != nullptr && o.window != w;
                      }));
        // The window manager's frame, as the host's own has it: the new
        // window has none yet. Placed by its client area, as a restored one is.
        const QPoint margin = geometry().topLeft() - frameGeometry().topLeft();
        const QSize frame = frameGeometry().size() - geometry().size();
        const QPoint at = CascadeBeside(frameGeometry(), w->size() + frame, screen->availableGeometry(), n);
        w->setGeometry(QRect(at + margin, w->size()));
    }

    QWidget *OpenScope(size_t s, const ScopeSettings *settings, std::optional<QRect> at) {
        std::string error;
        QWidget *w = session_->OpenScope(s, error);
        if (w == nullptr) {
            Note(QString::fromStdString(error));
            return nullptr;
        }
        const ScopeEntry &scope = session_->netlist().scopes[s];
        scopes_.push_back({w, scope.key});
        w->installEventFilter(this);
        // Named after the circuit's *@scope line, before the instrument's own caption.
        w->setWindowTitle(ScopeTitle(scope, w->windowTitle()));
        // The circuit's own settings for a scope opened afresh, as a user
        // would set them; once opened, what its component saved rules.
        const ScopeSettings restored = ReadSettings(w);
        const ScopeSettings applied =
            settings ? *settings : OpeningSettings(scope, opened_.count(scope.key) > 0 ? &restored : nullptr);
        opened_.insert(scope.key);
        if (const std::string missing = ApplySettings(w, applied); !missing.empty())
            Note(QString::fromStdString("the instrument window lacks the controls " + missing));
        // Saved and restored as the client area: the frame's place is the
        // window manager's to add.
        if (!at) {
            const auto was = places_.find(scope.key);
            const bool shown = std::any_of(scopes_.begin(), scopes_.end(), [&](const OpenWindow &o) {
                return o.window != nullptr && o.window != w && o.key == scope.key;
            });
            if (was != places_.end() && !shown) at = was->second;
        }
        if (at) {
            w->setGeometry(QRect(at->topLeft(), w->size()));
        } else {
            PlaceBeside(w);
        }
        // Where the controls sit on the screen, for scripted sessions.
        QTimer::singleShot(200, w, [w] {
            Guarded([w] {
                auto place = [w](const char *name) {
                    QWidget *c = Control(w, name);
                    if (c == nullptr) return std::string("?");
                    const QRect r(c->mapToGlobal(QPoint(0, 0)), c->size());
                    return std::to_string(r.x()) + "," + std::to_string(r.y()) + "," + std::to_string(r.width()) +
                           "," + std::to_string(r.height());
                };
                const QRect g = w->geometry();
                Say("opened '" + w->windowTitle().toStdString() + "' AM=" + place("AM") + " Image1=" + place("Image1") +
                    " CurRotaV1=" + place("CurRotaV1") + " " + SettingsText(ReadSettings(w)) + " at " +
                    std::to_string(g.x()) + "," + std::to_string(g.y()));
            });
        });
        return w;
    }

    void Open(QTreeWidgetItem *item) {
        if (item == nullptr || session_ == nullptr) return;
        const QVariant v = item->data(0, Qt::UserRole);
        if (!v.isValid() || v.toInt() < 0) return;
        OpenScope(static_cast<size_t>(v.toInt()), nullptr, std::nullopt);
    }

    // Reads path on a thread of its own, so that the window keeps answering
    // whatever the file holds; a read still running is given up, and its
    // result, should it still come, is of no use: the newest read wins.
    void Request(const QString &path, ReadFor purpose) {
        stamp_ = StampOf(path);  // before the read, so that a change during it is seen
        for (NetlistReadThread *t : reads_) t->Cancel();
        const unsigned long long generation = ++generation_;
        std::optional<std::string> before;
        if (purpose == ReadFor::Change && session_ != nullptr) before = loaded_;
        auto *t = new NetlistReadThread(path.toStdString(), std::move(before), generation);
        reads_.insert(t);
        connect(t, &QThread::finished, this, [this, t, purpose] { Guarded([&] { Read(t, purpose); }); });
        statusBar()->showMessage(tr("Reading %1...").arg(QFileInfo(path).fileName()));
        t->start();
    }

    // A read has finished.
    void Read(NetlistReadThread *t, ReadFor purpose) {
        reads_.erase(t);
        const auto release = qScopeGuard([t] { t->deleteLater(); });
        NetlistRead &read = t->Result();
        if (t->Generation() != generation_) {
            Say("a read of " + read.path + " was given up for a newer one");
            return;
        }
        if (read.unchanged) {
            statusBar()->showMessage(tr("Double-click an instrument to open it"));
            return;
        }
        const bool running = std::any_of(scopes_.begin(), scopes_.end(), [](const OpenWindow &o) {
            QWidget *am = o.window ? Control(o.window, "AM") : nullptr;
            return am != nullptr && IsDown(am);
        });
        std::string why;
        if (Load(read, why) != 0) {
            const QString path = QString::fromStdString(read.path);
            Note(tr("cannot load %1:").arg(path));
            Note(QString::fromStdString(why));
            Say("cannot load " + read.path + ": " + why);
            // The first error where it is seen, also with a window over the log.
            const QString first = QString::fromStdString(why.substr(0, why.find('\n')));
            const int more = static_cast<int>(std::count(why.begin(), why.end(), '\n'));
            statusBar()->showMessage(more == 0 ? tr("Not loaded: %1").arg(first)
                                               : tr("Not loaded: %1 (%n more in the log)", nullptr, more).arg(first));
            return;
        }
        if (purpose != ReadFor::Change) return;
        Note(running ? tr("the netlist changed on disk: reloaded, runs switched off")
                     : tr("the netlist changed on disk: reloaded"));
        Say("reloaded " + path_.toStdString() + " as it changed on disk");
    }

    void OpenFile() {
        const QString start = path_.isEmpty() ? QDir::currentPath() : QFileInfo(path_).absolutePath();
        const QString path = QFileDialog::getOpenFileName(this, tr("Open a netlist"), start,
                                                          tr("SPICE netlists (*.cir *.net *.sp *.spi);;All files (*)"));
        if (!path.isEmpty()) Request(path, ReadFor::Open);
    }

    void Reload() {
        if (!path_.isEmpty()) Request(path_, ReadFor::Reload);
    }

    // The watched netlist may have changed: read again when its stamp did,
    // and loaded when its text did, which the read itself finds out.
    void FileChanged() {
        if (path_.isEmpty()) return;
        if (!QFileInfo::exists(path_)) return;  // being replaced: the folder's change brings it back
        // A write to the file is always looked at: two writes of one size
        // within the clock's tick leave the same stamp.
        const bool written = std::exchange(written_, false);
        if (!written && Same(StampOf(path_), stamp_)) return;
        // Watched afresh: the watch may still be on what the path named before.
        if (watcher_.files().contains(path_)) watcher_.removePath(path_);
        watcher_.addPath(path_);
        Request(path_, ReadFor::Change);
    }

    void FillRecent() {
        recent_->clear();
        const QStringList files = RecentFiles();
        if (files.isEmpty()) {
            recent_->addAction(tr("(none)"))->setEnabled(false);
            return;
        }
        for (const QString &f : files)
            recent_->addAction(f, this, [this, f] { Guarded([&] { Request(f, ReadFor::Open); }); });
    }

    HostPort &port_;
    InteractiveOptions options_;
    Session *session_ = nullptr;  // the circuit shown; null before the first load
    QString path_;                // its netlist, absolute
    std::string loaded_;          // the netlist's text as loaded
    std::set<NetlistReadThread *> reads_;  // reads not yet handled, the newest among them
    unsigned long long generation_ = 0;    // of the newest read asked for
    Stamp stamp_;                          // of the file the newest read was asked for
    bool written_ = false;                 // the watched file itself was written since it was looked at
    QTreeWidget *tree_;
    LogPane *log_;
    QAction *reload_;
    QMenu *recent_;
    QFileSystemWatcher watcher_;
    QTimer reloadTimer_;
    std::vector<OpenWindow> scopes_;
    std::map<std::string, QRect> places_;  // where each scope's last window was, by key
    std::set<std::string> opened_;  // keys of the scopes opened in this circuit: their components' dials rule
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
        // On a reading thread for its stack; the window is not shown yet.
        NetlistReadThread reading(o.netlist, std::nullopt, 0);
        reading.start();
        reading.wait();
        std::string why;
        if (const int status = window->Load(reading.Result(), why); status != 0) {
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
            Guarded([&] {
                if (c == 'g') window->Grab();
                else window->close();
            });
        });
        std::signal(SIGUSR1, OnSignal);
        std::signal(SIGTERM, OnSignal);
        std::signal(SIGINT, OnSignal);
    }
    window->show();
    QTimer::singleShot(200, window, [window] { Guarded([window] { window->SayReady(); }); });
    const int rc = QApplication::exec();
    port->beginShutdown();
    if (!window->WaitForReads(2000)) {
        // A read that does not end holds nothing the process must keep.
        Say("a netlist read still running is left unfinished");
        std::_Exit(rc);
    }
    delete window;
    return rc;
}

}  // namespace host
