#include "shell/opendoc_bus.h"

#include "platform/opendoc.h"
#include "platform/scope.h"
#include "platform/thread.h"
#include "shell/app.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDeadlineTimer>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

namespace vt {

namespace {

constexpr char kConnectionName[] = "vandry-tools";

std::atomic<bool> &joinPending() {
    static std::atomic<bool> pending{false};
    return pending;
}

void registerTypes() { qDBusRegisterMetaType<QByteArrayList>(); }

QByteArray bytes(const std::string &s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }
std::string text(const QByteArray &b) {
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// What the waiting launch and the bus step share; the bus step may outlive
// the wait.
struct JoinState {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false; // the launch stopped waiting and starts on its own
    SessionResult result;
};

int remainingMs(const QDeadlineTimer &deadline) {
    return static_cast<int>(std::max<qint64>(1, deadline.remainingTime()));
}

// The paths to hand over, made absolute and resolved here, in the process
// that was given them: the running program has its own working folder, and
// /proc/self or /dev/fd/N would name its own items there. A path that names
// nothing here is not sent and is told back as refused.
struct PathsHandedOver {
    QByteArrayList absolute;
    std::vector<std::size_t> sentFrom; // the index in the launch's paths of each path sent
    std::vector<bool> unresolved;

    PathsHandedOver(const std::vector<std::string> &paths, const std::string &cwd)
        : unresolved(paths.size(), false) {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (const std::optional<std::string> resolved = ResolveOpenDocumentPath(paths[i], cwd)) {
                absolute.push_back(bytes(*resolved));
                sentFrom.push_back(i);
            } else {
                unresolved[i] = true;
            }
        }
    }

    // The refused paths come back in the order sent: they are told as
    // given, with those never sent, in the order of the launch.
    std::vector<std::string> Refused(const std::vector<std::string> &paths,
                                     const QByteArrayList &answer) const {
        std::vector<bool> refused = unresolved;
        std::size_t next = 0;
        for (const QByteArray &r : answer) {
            while (next < sentFrom.size() && absolute[static_cast<qsizetype>(next)] != r) ++next;
            if (next < sentFrom.size()) refused[sentFrom[next++]] = true;
        }
        std::vector<std::string> out;
        for (std::size_t i = 0; i < paths.size(); ++i)
            if (refused[i]) out.push_back(paths[i]);
        return out;
    }
};

// Runs on a helper thread: every call here may block as long as the bus
// (or, for the paths handed over, their disks) lets it.
SessionResult joinOnBus(const std::vector<std::string> &paths, const std::string &cwd,
                        OpenDocumentService *service, QDeadlineTimer deadline, JoinState &state) {
    const QString name = QString::fromLatin1(kOpenDocumentBusName);
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QString::fromLatin1(kConnectionName));
    if (!bus.isConnected() || !bus.interface()) return {};
    QDBusConnectionInterface *daemon = bus.interface();
    // The daemon's interface is shared with the service's own calls later.
    const auto restore = OnScopeExit([daemon] { daemon->setTimeout(-1); });
    // Registered first, so that a caller never finds the name without it.
    if (!bus.registerObject(QString::fromLatin1(kOpenDocumentObjectPath), service,
                            QDBusConnection::ExportScriptableSlots))
        return {};

    // Resolved only once another program owns the name: the first program
    // of a session looks at its paths off its window's thread.
    std::optional<PathsHandedOver> handOver;
    // The owner may end between our steps: ask again a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        daemon->setTimeout(remainingMs(deadline));
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> own = daemon->registerService(
            name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
        if (!own.isValid()) return {};
        if (own.value() == QDBusConnectionInterface::ServiceRegistered) return {SessionStart::First, {}};

        daemon->setTimeout(remainingMs(deadline));
        const QDBusReply<uint> uid = daemon->serviceUid(name);
        if (!uid.isValid()) continue;             // the owner is gone
        if (uid.value() != ::getuid()) return {}; // never hand paths to another user

        if (!handOver) handOver.emplace(paths, cwd);
        {
            std::lock_guard lock(state.m);
            if (state.abandoned) return {};
        }
        QDBusMessage call = QDBusMessage::createMethodCall(name, QString::fromLatin1(kOpenDocumentObjectPath),
                                                           QString::fromLatin1(kOpenDocumentInterface),
                                                           QStringLiteral("Open"));
        call << QVariant::fromValue(handOver->absolute) << bytes(cwd);
        const QDBusMessage reply = bus.call(call, QDBus::Block, remainingMs(deadline));
        if (reply.type() == QDBusMessage::ReplyMessage)
            return {SessionStart::Handed,
                    handOver->Refused(paths, qdbus_cast<QByteArrayList>(reply.arguments().value(0)))};
        const QDBusError::ErrorType error = QDBusError(reply).type();
        if (error != QDBusError::ServiceUnknown) return {};
    }
    return {};
}

} // namespace

OpenDocumentService::OpenDocumentService(QObject *parent) : QObject(parent) { registerTypes(); }

QByteArrayList OpenDocumentService::Open(const QByteArrayList &paths, const QByteArray &cwd) {
    if (calledFromDBus()) {
        // Only the programs of this user may add rows to its window.
        const QDBusReply<uint> uid = connection().interface()->serviceUid(message().service());
        if (!uid.isValid() || uid.value() != ::getuid()) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("caller is another user"));
            return {};
        }
    }
    App *app = TheApp();
    if (!app || !app->MainWindowOpen()) {
        // Not started yet, or ending: the caller starts its own window.
        if (calledFromDBus()) sendErrorReply(QDBusError::Failed, QStringLiteral("no window"));
        return {};
    }
    std::vector<std::string> list;
    list.reserve(static_cast<std::size_t>(paths.size()));
    for (const QByteArray &p : paths) list.push_back(text(p));
    // The caller resolved its paths: what still names a process's own
    // entries would be resolved here as this process's and is refused.
    if (!calledFromDBus()) {
        QByteArrayList refused;
        for (const std::string &p :
             app->QueueDocuments(App::FindDocuments(list, text(cwd), PathGiver::AnotherProcess)))
            refused.push_back(bytes(p));
        app->RaiseMainWindow();
        return refused;
    }
    // From the bus the call is answered later: the paths are looked at off
    // the window's thread, since their disks may not answer, and the event
    // loop queues what was found and answers the caller. Every path not
    // queued is refused, so that the caller can say so: one whose disk did
    // not answer, and all of them when the window has closed or the program
    // ends meanwhile (then at once, without waiting for a disk).
    setDelayedReply(true);
    app->LookForDocuments(list, text(cwd), PathGiver::AnotherProcess, {},
                          [call = message(), bus = connection()](const DocumentLooks::Outcome &outcome) {
                              using Fate = DocumentLooks::Fate;
                              QByteArrayList refused;
                              App *app = TheApp();
                              if (outcome.ended || !app || !app->MainWindowOpen()) {
                                  for (const std::string &p : outcome.paths) refused.push_back(bytes(p));
                              } else {
                                  App::FoundDocuments found;
                                  for (std::size_t i = 0; i < outcome.paths.size(); ++i) {
                                      if (outcome.fates[i] == Fate::Found)
                                          found.items.push_back(outcome.items[i]);
                                      else
                                          refused.push_back(bytes(outcome.paths[i]));
                                  }
                                  (void)app->QueueDocuments(std::move(found));
                                  for (const std::string &p : outcome.Paths(Fate::NoItem)) ReportUnopened(p);
                                  app->RaiseMainWindow();
                              }
                              QDBusConnection(bus).send(call.createReply(QVariant::fromValue(refused)));
                          });
    return {};
}

SessionResult JoinSession(const std::vector<std::string> &paths, const std::string &cwd,
                          OpenDocumentService &service, int waitMs) {
    registerTypes();
    auto state = std::make_shared<JoinState>();
    const QDeadlineTimer deadline(waitMs);
    joinPending() = true;
    std::thread([state, paths, cwd, service = &service, deadline] {
        SessionResult result = joinOnBus(paths, cwd, service, deadline, *state);
        std::lock_guard lock(state->m);
        state->result = std::move(result);
        state->done = true;
        joinPending() = false;
        state->cv.notify_all();
    }).detach();

    std::unique_lock lock(state->m);
    if (!state->cv.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return state->done; })) {
        state->abandoned = true;
        return {};
    }
    return state->result;
}

void LeaveSession() {
    if (SessionJoinPending()) return; // the bus never answered
    QDBusConnection bus(QString::fromLatin1(kConnectionName));
    if (!bus.isConnected()) return;
    bus.unregisterObject(QString::fromLatin1(kOpenDocumentObjectPath));
    if (QDBusConnectionInterface *daemon = bus.interface())
        daemon->unregisterService(QString::fromLatin1(kOpenDocumentBusName));
}

bool SessionJoinPending() { return joinPending(); }

} // namespace vt
