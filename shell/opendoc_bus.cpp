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

// Runs on a helper thread: every call here may block as long as the bus
// lets it.
SessionResult joinOnBus(const QByteArrayList &paths, const QByteArray &cwd, OpenDocumentService *service,
                        QDeadlineTimer deadline, JoinState &state) {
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

        {
            std::lock_guard lock(state.m);
            if (state.abandoned) return {};
        }
        QDBusMessage call = QDBusMessage::createMethodCall(name, QString::fromLatin1(kOpenDocumentObjectPath),
                                                           QString::fromLatin1(kOpenDocumentInterface),
                                                           QStringLiteral("Open"));
        call << QVariant::fromValue(paths) << cwd;
        const QDBusMessage reply = bus.call(call, QDBus::Block, remainingMs(deadline));
        if (reply.type() == QDBusMessage::ReplyMessage) {
            SessionResult handed{SessionStart::Handed, {}};
            for (const QByteArray &p : qdbus_cast<QByteArrayList>(reply.arguments().value(0)))
                handed.refused.push_back(text(p));
            return handed;
        }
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
    const auto answer = [](App::FoundDocuments found) {
        QByteArrayList refused;
        App *app = TheApp();
        if (!app || !app->MainWindowOpen()) return refused; // ending meanwhile
        for (const std::string &p : app->QueueDocuments(std::move(found))) refused.push_back(bytes(p));
        app->RaiseMainWindow();
        return refused;
    };
    if (!calledFromDBus()) return answer(App::FindDocuments(list, text(cwd), PathGiver::AnotherProcess));
    // From the bus the call is answered later: the paths are resolved and
    // looked at on a helper, since their disks may not answer, and the
    // event loop queues what was found and answers the caller.
    setDelayedReply(true);
    (void)HandOverToHelper([list = std::move(list), cwd = text(cwd), call = message(), bus = connection(),
                            answer] {
        App::FoundDocuments found = App::FindDocuments(list, cwd, PathGiver::AnotherProcess);
        QCoreApplication *loop = QCoreApplication::instance();
        if (!loop) return; // the program ended meanwhile
        QMetaObject::invokeMethod(
            loop,
            [found = std::move(found), call, bus, answer]() mutable {
                QDBusConnection(bus).send(call.createReply(QVariant::fromValue(answer(std::move(found)))));
            },
            Qt::QueuedConnection);
    });
    return {};
}

SessionResult JoinSession(const std::vector<std::string> &paths, const std::string &cwd,
                          OpenDocumentService &service, int waitMs) {
    registerTypes();
    // Made absolute and resolved here, in the process that was given them:
    // the running program has its own working folder, and /proc/self or
    // /dev/fd/N would name its own items there. A path that names nothing
    // here is not sent and is told back as refused.
    QByteArrayList absolute;
    std::vector<std::size_t> sentFrom; // the index in `paths` of each path sent
    std::vector<bool> unresolved(paths.size(), false);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (const std::optional<std::string> resolved = ResolveOpenDocumentPath(paths[i], cwd)) {
            absolute.push_back(bytes(*resolved));
            sentFrom.push_back(i);
        } else {
            unresolved[i] = true;
        }
    }

    auto state = std::make_shared<JoinState>();
    const QDeadlineTimer deadline(waitMs);
    joinPending() = true;
    std::thread([state, absolute, cwd = bytes(cwd), service = &service, deadline] {
        SessionResult result = joinOnBus(absolute, cwd, service, deadline, *state);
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
    SessionResult result = state->result;
    if (result.start != SessionStart::Handed) return result;
    // The refused paths come back in the order sent: report them as given,
    // with those never sent, in the order of the launch.
    std::vector<bool> refused = unresolved;
    std::size_t next = 0;
    for (const std::string &r : result.refused) {
        while (next < sentFrom.size() && text(absolute[static_cast<qsizetype>(next)]) != r) ++next;
        if (next < sentFrom.size()) refused[sentFrom[next++]] = true;
    }
    result.refused.clear();
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (refused[i]) result.refused.push_back(paths[i]);
    return result;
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
