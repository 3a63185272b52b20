#pragma once
// Modal dialogs: the message box, the alert with an action and a cancel
// button, and the folder chooser.
//
// The program calls the free functions below. They are shown by the current
// DialogService, always from the main stack: asked from a worker fiber, the
// fiber waits (RunOnMainStack) and resumes with the answer. The default
// service uses Qt's dialogs and shows every text as plain text; tests install
// a ScriptedDialogs that records the requests and returns queued answers.
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace vt {

// An alert: a caution icon, the message, an explanation below it, an action
// button and a cancel button. Cancel is the default: Return, Escape and
// closing the alert all cancel; only the action button goes on.
struct AlertSpec {
    std::string message;
    std::string explanation;
    std::string actionCaption;
    std::string cancelCaption;
};

enum class AlertAnswer { Action, Cancel };

class DialogService {
public:
    virtual ~DialogService() = default;
    // One OK button.
    virtual void msgBox(const std::string &text) = 0;
    virtual AlertAnswer alert(const AlertSpec &spec) = 0;
    // The chosen folder's absolute path (raw bytes), or nothing when cancelled.
    virtual std::optional<std::string> selectFolder() = 0;
};

// The service in use; the Qt one unless another was installed.
DialogService &Dialogs();
// Installs `service` (not owned); nullptr restores the Qt service.
void SetDialogService(DialogService *service);

// The program's calls; from a fiber they go through the main stack.
void MsgBox(const std::string &text);
AlertAnswer ShowAlert(const AlertSpec &spec);
std::optional<std::string> SelectFolder();

// Shows real Qt dialogs, modal to the whole application.
class QtDialogs : public DialogService {
public:
    void msgBox(const std::string &text) override;
    AlertAnswer alert(const AlertSpec &spec) override;
    std::optional<std::string> selectFolder() override;
};

// Answers dialogs without a display. Every request is recorded in order;
// alerts and folder choosers take their answers from the queues, and answer
// Cancel / nothing once a queue is empty.
class ScriptedDialogs : public DialogService {
public:
    enum class Kind { MsgBox, Alert, SelectFolder };
    struct Request {
        Kind kind;
        std::string text; // the message box's text, the alert's message
        AlertSpec alert;  // alerts only
        bool onMainStack; // shown from the main stack, as it must be
    };

    std::vector<Request> requests;
    std::deque<AlertAnswer> alertAnswers;
    std::deque<std::optional<std::string>> folderAnswers;

    void msgBox(const std::string &text) override;
    AlertAnswer alert(const AlertSpec &spec) override;
    std::optional<std::string> selectFolder() override;

    // The texts of the message boxes shown so far, in order.
    std::vector<std::string> messages() const;
};

// Installs a service for the lifetime of the scope (tests).
class ScopedDialogService {
public:
    explicit ScopedDialogService(DialogService &service) { SetDialogService(&service); }
    ~ScopedDialogService() { SetDialogService(nullptr); }
    ScopedDialogService(const ScopedDialogService &) = delete;
    ScopedDialogService &operator=(const ScopedDialogService &) = delete;
};

} // namespace vt
