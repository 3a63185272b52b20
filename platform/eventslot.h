#pragma once
// Events: a class declares one EventSlot per event, typed with the member's
// class first and the event's arguments after it, and a Boolean result where
// the event asks for one (see platform/control.h for how a window binds its
// handlers). Plain C++, so window-free workers raise events too.
#include <functional>
#include <utility>

namespace vt {

// The handler of one event of one member. Unbound, raising it does nothing
// and yields a default result (False for Boolean events).
template <class Sig> class EventSlot;

template <class R, class... A> class EventSlot<R(A...)> {
public:
    using Handler = std::function<R(A...)>;
    void bind(Handler h) { handler_ = std::move(h); }
    // Binds a method of `owner` (the window), e.g.
    //   PushButton2()->Action.bind(this, &Window1::PushButton2_Action);
    template <class W, class M> void bind(W *owner, M method) {
        handler_ = [owner, method](A... a) -> R { return (owner->*method)(std::forward<A>(a)...); };
    }
    void unbind() { handler_ = nullptr; }
    bool bound() const { return static_cast<bool>(handler_); }
    R raise(A... a) const {
        if (!handler_) return R();
        return handler_(std::forward<A>(a)...);
    }

private:
    Handler handler_;
};

} // namespace vt
