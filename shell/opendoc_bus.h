#pragma once
// Open-document requests between programs of one desktop session.
//
// The first program of a session owns a well-known name on the session bus
// and serves one method, Open(aay paths, ay cwd) -> aay refused: the paths
// (raw bytes, made absolute and resolved by the caller in its own process:
// relative ones against its working folder, /proc/self/... and /dev/fd/N to
// the items they stand for there) are queued as open-document requests, in
// order, and the main window is brought to the front; every path not queued
// comes back: one that names no item, one that still names a process's own
// entries (which here would be this program's), one whose disk did not
// answer, and all of them when the window has gone or the program ends
// before the answer (then at once). A call from another user is refused. A later launch
// of the same user hands its paths to that program and ends (an empty list
// only raises the window; paths that name nothing in the launch itself are
// not sent and count as refused; they are resolved only once another program
// is found to own the name); without a bus, or when the bus (or the disk of a
// path to resolve) does not answer in time, the program starts on its own.
#include <QByteArray>
#include <QByteArrayList>
#include <QDBusContext>
#include <QObject>

#include <string>
#include <vector>

namespace vt {

inline constexpr char kOpenDocumentBusName[] = "example.vandry_tools.VandryTools";
inline constexpr char kOpenDocumentObjectPath[] = "/example/vandry_tools/VandryTools";
inline constexpr char kOpenDocumentInterface[] = "example.vandry_tools.VandryTools";

// The object served on the bus. Lives on the main thread; a request is
// handled there, from the event loop.
class OpenDocumentService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "example.vandry_tools.VandryTools")

public:
    explicit OpenDocumentService(QObject *parent = nullptr);

public Q_SLOTS:
    // Queues the paths with the application object and raises the main
    // window; returns the paths that name no item.
    Q_SCRIPTABLE QByteArrayList Open(const QByteArrayList &paths, const QByteArray &cwd);
};

enum class SessionStart {
    First,  // this program owns the name and serves requests
    Handed, // another program of this user took the paths: end now
    Alone,  // no usable bus or no answer in time: start on its own
};

struct SessionResult {
    SessionStart start = SessionStart::Alone;
    // Paths the running program could not list (Handed only).
    std::vector<std::string> refused;
};

// Joins the desktop session: owns the name, or hands `paths` (taken against
// `cwd`) to the program that owns it. Waits at most `waitMs` for the bus;
// `service` must outlive the program (it is registered before the name is
// asked for, so a caller never finds the name without the object).
SessionResult JoinSession(const std::vector<std::string> &paths, const std::string &cwd,
                          OpenDocumentService &service, int waitMs);

// Gives up the name (when the window has closed and the program ends), so
// that a later launch starts its own window at once.
void LeaveSession();

// True while a bus step that ran out of time is still waiting for the bus;
// the process must then end with _exit, past the bus library's clean-up.
bool SessionJoinPending();

} // namespace vt
