/*
 * Runs chooseListener against a simulated machine, so no real port is bound and no time is spent
 * waiting. Each case fills a Machine with the taken ports, the remembered port and the user's
 * answer, and services() turns it into the callbacks that the choice works through. The callbacks
 * also record the tries, waits, questions and saved ports in that Machine, and the tests compare
 * those records and the returned choice with what is expected.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "listener_choice.hpp"

namespace torvane {
namespace {

// A listener that only holds its port.
class HeldPort final : public LocalServer {
  public:
    explicit HeldPort(std::uint16_t port) : port_(port) {}
    std::uint16_t port() const override { return port_; }
    void serveInBackground(const RouterContext&) override {}

  private:
    std::uint16_t port_;
};

// The ports of the machine: which are taken, and by whom; what the start did with them.
struct Machine {
    // The cases set these fields with designated initialisers, which must follow the order of
    // declaration, so moving a field can stop them compiling.
    std::set<std::uint16_t> taken{};
    std::set<std::uint16_t> ownCopies{};
    // A negative number means that the port is never given up.
    int freedAfterTries = -1; // the taken port is given up after this many tries to bind it
    std::optional<std::uint16_t> remembered{};
    platform::PortTakenChoice answer = platform::PortTakenChoice::End;
    std::vector<std::uint16_t> tries{};
    std::vector<std::uint16_t> remembers{};
    int waits = 0;
    int asked = 0;

    // The callbacks hold this Machine by pointer, so it must stay alive and in place while they
    // are in use. Their order is that of the fields in ListenerServices.
    ListenerServices services() {
        return {
            [this](std::uint16_t port) -> std::unique_ptr<LocalServer> {
                // Recorded before anything is decided, so failed tries count as well.
                tries.push_back(port);
                // Port 0 asks the system to choose; 50000 stands for its choice, so a case can
                // tell a new address from the remembered 4000.
                if (port == 0) return std::make_unique<HeldPort>(50000);
                // The current try is already counted. With freedAfterTries at 2, tries one and two
                // fail and the third finds the port free.
                if (freedAfterTries >= 0 && static_cast<int>(tries.size()) > freedAfterTries)
                    taken.erase(port);
                // A null listener is how a bind reports a taken port.
                if (taken.count(port)) return nullptr;
                return std::make_unique<HeldPort>(port);
            },
            [this](std::uint16_t port) { return ownCopies.count(port) > 0; },
            [this](std::chrono::milliseconds) { ++waits; },
            [this](const std::string& message) {
                ++asked;
                // The question must name the address in dispute, so every case that asks has to
                // use port 4000.
                EXPECT_NE(message.find("127.0.0.1:4000"), std::string::npos);
                return answer;
            },
            [this] { return remembered; },
            [this](std::uint16_t port) { remembers.push_back(port); },
        };
    }
};

struct Outcome {
    // At most one of these two is set. Both empty means that the start ends without serving or
    // handing over.
    std::optional<std::uint16_t> serves;
    std::optional<std::uint16_t> handsOverTo;
    int asked = 0;
    std::vector<std::uint16_t> remembers{};
};

TEST(ListenerChoice, KeepsThePortOfTheRecordsAndMovesOnlyWithTheUsersWord) {
    struct Case {
        const char* name;
        // The port setting as text, still unparsed; nullopt means that it is not set.
        std::optional<std::string> fixedPort;
        Machine machine;
        Outcome expected;
    };
    const std::uint16_t port = 4000;
    // A port is saved only when none was remembered. After the user takes a new address the saved
    // list stays empty, so the next start tries 4000 again, where the earlier records are. A fixed
    // port is never swapped for another and never leads to a question.
    std::vector<Case> cases = {
        {"a new device binds a port of the system's choosing and remembers it",
         std::nullopt,
         {},
         {50000, std::nullopt, 0, {50000}}},
        {"the remembered port, free", std::nullopt, {.remembered = port}, {port, std::nullopt, 0, {}}},
        {"the user's copy on the remembered port",
         std::nullopt,
         {.taken = {port}, .ownCopies = {port}, .remembered = port},
         {std::nullopt, port, 0, {}}},
        {"another program that gives the port up while the start waits",
         std::nullopt,
         {.taken = {port}, .freedAfterTries = 2, .remembered = port},
         {port, std::nullopt, 0, {}}},
        {"another program that keeps it, and the user ends",
         std::nullopt,
         {.taken = {port}, .remembered = port},
         {std::nullopt, std::nullopt, 1, {}}},
        {"another program that keeps it, and the user takes a new address for this run",
         std::nullopt,
         {.taken = {port}, .remembered = port, .answer = platform::PortTakenChoice::NewAddress},
         {50000, std::nullopt, 1, {}}},
        {"VELTO_PORT with the user's copy on it",
         "4000",
         {.taken = {port}, .ownCopies = {port}},
         {std::nullopt, port, 0, {}}},
        {"VELTO_PORT held by another program ends without asking",
         "4000",
         {.taken = {port}},
         {std::nullopt, std::nullopt, 0, {}}},
        {"VELTO_PORT that is no port", "abc", {}, {std::nullopt, std::nullopt, 0, {}}},
    };
    // Not const, because the callbacks write into the case's Machine.
    for (Case& each : cases) {
        SCOPED_TRACE(each.name);
        ListenerChoice choice = chooseListener(each.fixedPort, each.machine.services());
        std::optional<std::uint16_t> serves;
        if (choice.server) serves = choice.server->port();
        EXPECT_EQ(serves, each.expected.serves);
        EXPECT_EQ(choice.runningCopy, each.expected.handsOverTo);
        EXPECT_EQ(each.machine.asked, each.expected.asked);
        EXPECT_EQ(each.machine.remembers, each.expected.remembers);
    }
}

TEST(ListenerChoice, TriesATakenPortAFewTimesWithAWaitBetweenBeforeAsking) {
    Machine machine{.taken = {4000}, .remembered = 4000};
    chooseListener(std::nullopt, machine.services());
    // Parentheses choose the constructor for a count and a value, giving takenPortTries copies of
    // 4000; braces would make a list of two numbers.
    EXPECT_EQ(machine.tries, std::vector<std::uint16_t>(takenPortTries, 4000));
    // Waits fall only between tries, so the question follows the last failure at once.
    EXPECT_EQ(machine.waits, takenPortTries - 1);
    EXPECT_EQ(machine.asked, 1);
}

} // namespace
} // namespace torvane
