// The module notifications: listeners heard in connection order for as long as their connection
// lives, and listeners that connect or disconnect (themselves or others) while the signal is
// raised, or that outlive the signal.
#include "core/base/Signal.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace velto;

namespace {

// Three listeners "a", "b", "c" on one signal; each logs its name and the value raised, then
// runs what the case gives it for its turn.
struct TRig {
    TSignal<int> signal;
    std::vector<std::string> log;
    TSignalConnection a, b, c, late;

    TSignalConnection Listen(const std::string& name, std::function<void()> then = {}) {
        return signal.Connect([this, name, then](int value) {
            log.push_back(name + std::to_string(value));
            if (then) then();
        });
    }
};

}  // namespace

TEST(Signal, ListenersAreHeardInOrderWhileTheirConnectionLives) {
    struct Case {
        const char* what;
        // Connects a, b and c (each may act during its turn); returns nothing.
        std::function<void(TRig&)> setUp;
        std::vector<std::string> first, second;  // the logs of two raisings
    };
    const std::vector<Case> cases = {
        {"all three, in connection order",
         [](TRig& r) {
             r.a = r.Listen("a");
             r.b = r.Listen("b");
             r.c = r.Listen("c");
         },
         {"a1", "b1", "c1"},
         {"a2", "b2", "c2"}},
        {"a connection that ends is heard no more",
         [](TRig& r) {
             r.a = r.Listen("a");
             { const TSignalConnection gone = r.Listen("x"); }
             r.b = r.Listen("b");
             r.b.Disconnect();
         },
         {"a1"},
         {"a2"}},
        {"a moved connection keeps listening, the one moved from holds nothing",
         [](TRig& r) {
             TSignalConnection first = r.Listen("a");
             r.a = std::move(first);
             first.Disconnect();
         },
         {"a1"},
         {"a2"}},
        {"assigning a connection ends the one it held",
         [](TRig& r) {
             r.a = r.Listen("a");
             r.a = r.Listen("b");
         },
         {"b1"},
         {"b2"}},
        {"a listener that disconnects itself finishes its turn, the others are still heard",
         [](TRig& r) {
             r.a = r.Listen("a", [&r] { r.a.Disconnect(); });
             r.b = r.Listen("b");
         },
         {"a1", "b1"},
         {"b2"}},
        {"a listener that disconnects a later one: that one is not called",
         [](TRig& r) {
             r.a = r.Listen("a", [&r] { r.b.Disconnect(); });
             r.b = r.Listen("b");
             r.c = r.Listen("c");
         },
         {"a1", "c1"},
         {"a2", "c2"}},
        {"a listener that disconnects an earlier one: heard until then",
         [](TRig& r) {
             r.a = r.Listen("a");
             r.b = r.Listen("b", [&r] { r.a.Disconnect(); });
         },
         {"a1", "b1"},
         {"b2"}},
        {"a listener connected during a raising is heard from the next one on",
         [](TRig& r) {
             r.a = r.Listen("a", [&r] {
                 if (!r.late.Connected()) r.late = r.Listen("n");
             });
         },
         {"a1"},
         {"a2", "n2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRig rig;
        c.setUp(rig);
        rig.signal(1);
        EXPECT_EQ(rig.log, c.first);
        rig.log.clear();
        rig.signal(2);
        EXPECT_EQ(rig.log, c.second);
    }
}

TEST(Signal, ASignalMayGoBeforeItsConnectionsAndWhileItIsRaised) {
    // Its connections then hold nothing and end quietly.
    auto signal = std::make_unique<TSignal<>>();
    int heard = 0;
    TSignalConnection kept = signal->Connect([&] { ++heard; });
    EXPECT_TRUE(signal->Connected());
    EXPECT_TRUE(kept.Connected());
    signal.reset();
    EXPECT_FALSE(kept.Connected());
    kept.Disconnect();

    // A listener that destroys the signal (its owner going away) finishes its turn; the
    // listeners after it are not called.
    signal = std::make_unique<TSignal<>>();
    std::vector<std::string> log;
    TSignalConnection first = signal->Connect([&] {
        log.push_back("first");
        signal.reset();
        log.push_back("first ends");
    });
    TSignalConnection second = signal->Connect([&] { log.push_back("second"); });
    (*signal)();
    EXPECT_EQ(log, (std::vector<std::string>{"first", "first ends"}));
    EXPECT_FALSE(first.Connected());
    EXPECT_FALSE(second.Connected());
}

TEST(Signal, AListenersErrorReachesTheCallerAndTheSignalStaysUsable) {
    TSignal<const std::string&> signal;
    std::vector<std::string> log;
    TSignalConnection failing = signal.Connect([&](const std::string& text) {
        log.push_back("failing " + text);
        if (text == "bad") throw std::runtime_error("refused");
    });
    // Disconnected during the failing raising: gone once it is over.
    TSignalConnection other;
    TSignalConnection dropper = signal.Connect([&](const std::string&) { other.Disconnect(); });
    other = signal.Connect([&](const std::string& text) { log.push_back("other " + text); });
    EXPECT_TRUE(other.Connected());
    EXPECT_THROW(signal("bad"), std::runtime_error);
    EXPECT_EQ(log, std::vector<std::string>{"failing bad"});
    log.clear();
    signal("good");
    EXPECT_EQ(log, std::vector<std::string>{"failing good"});
    EXPECT_FALSE(other.Connected());
    failing.Disconnect();
    dropper.Disconnect();
    EXPECT_FALSE(signal.Connected());
}
