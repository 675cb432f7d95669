// vrlPKCS12 as a process: texts, exit codes and settings; through a
// pseudo-terminal, the password and the card PIN without echo.
#include "../../lib/tests/CardSetup.h"

#include "scu/LocaleInterface.h"
#include "win/errors.h"
#include "win/registry.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace fixtures;

struct Ran {
    // Stays -1 when the pipe cannot be opened or the shell does not exit normally, so it cannot be
    // mistaken for a real exit code.
    int exitCode = -1;
    std::string output;
};

// The program in a session of its own (no terminal), standard input from `input`.
Ran RunProgram(const std::string& arguments, const std::string& input = "")
{
    // Standard input is a file, so an empty `input` gives the program the end of input at once
    // instead of a wait for typing.
    const auto in = File("stdin.txt");
    std::ofstream(in) << input;
    // The new session has no controlling terminal, so a prompt cannot reach the one the tests run
    // in. With -w, setsid waits and passes on the program's exit code. Standard error is dropped;
    // `arguments` goes through the shell as it stands, so callers quote names themselves.
    FILE* pipe = popen(("setsid -w " + std::string(VRL_PKCS12_PROGRAM) + " " + arguments + " < " + in.string() +
                        " 2>/dev/null")
                           .c_str(),
                       "r");
    Ran ran;
    if (!pipe)
        return ran;
    char buffer[512];
    // The output is read to its end before pclose, since a program still writing into a closed
    // pipe would be ended by SIGPIPE.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        ran.output.append(buffer, n);
    const int status = pclose(pipe);
    ran.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

// Expected texts are fetched by id from the same string lookup, so a change of wording in the
// resource needs no change here.
std::string Says(unsigned id) { return scu::CLocaleInterface::GetLocaleStringA(id); }

// Single quotes keep spaces and backslashes from the shell. The text itself must hold no single
// quote, which would end the quoting early.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

class Cli : public CardTest {};

TEST_F(Cli, TheArgumentCheckGivesItsTextAndCode)
{
    struct Case {
        std::string arguments;
        int exitCode;
        unsigned text;
    };
    const Case cases[] = {
        {"-c", 3, 11015},  {"", 3, 11015},        {"a.p12 b.p12", 3, 11015}, {"f.p12 -c", 1, 11013},
        {"f.p12 -P", 2, 11014}, {"-x f.p12", 4, 11016}, {"f.p12 /z", 4, 11016}, {"-?", 0, 11017},
        {"/h", 0, 11017},  {"-H", 0, 11017},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Ran ran = RunProgram(c.arguments);
        EXPECT_EQ(ran.exitCode, c.exitCode);
        // The comparison is for equality, so the heading text 11012 and the one message must be
        // all that is printed.
        EXPECT_EQ(ran.output, Says(11012) + Says(c.text));
    }
}

TEST_F(Cli, EachResultGivesItsExitCodeAndText)
{
    const std::string missing = Path("missing.p12");
    // Exit codes of failed installations are the low byte of the result: 0x80040002 gives 2,
    // 0x80040056 gives 0x56, 0x8010001B gives 0x1B. Code 2 also stands for -P without a value, so
    // the text has to be checked as well.
    Ran ran = RunProgram(Quote(missing), "x\n");
    EXPECT_EQ(ran.exitCode, 2);
    EXPECT_NE(ran.output.find("The file " + missing + " cannot be opened."), std::string::npos) << ran.output;

    // The switch and its value are quoted as one word, which passes the container in the attached
    // form, -cNAME.
    const std::string target = Quote("-c" + Full("cli"));
    ran = RunProgram(target + " " + Quote(Path("user.p12")), "wrong\n");
    EXPECT_EQ(ran.exitCode, 0x56);
    EXPECT_NE(ran.output.find(Says(11007)), std::string::npos) << ran.output;

    ran = RunProgram(target + " " + Quote(Path("user.pem")), "x\n");
    EXPECT_EQ(ran.exitCode, 0x0D);
    EXPECT_NE(ran.output.find(Says(11006)), std::string::npos) << ran.output;

    // No key, or one that is not RSA: nothing to install, not a missing file name (3).
    for (const char* file : {"nokeys.p12", "ec.p12", "dsa.p12"}) {
        ran = RunProgram(target + " " + Quote(Path(file)), std::string(kPassword) + "\n");
        EXPECT_EQ(ran.exitCode, 0x0D) << file;
        EXPECT_NE(ran.output.find(Says(11006) + "It holds no RSA private key: only RSA keys can be installed.\n"),
                  std::string::npos)
            << ran.output;
        // PrivateKeyBlob answers E_POINTER for a key that is missing or not RSA; the system's text
        // for that code must not reach the user.
        EXPECT_EQ(ran.output.find("Invalid pointer."), std::string::npos) << ran.output;
    }

    // No password to read: the prompt fails.
    ran = RunProgram(target + " " + Quote(Path("user.p12")), "");
    // The same code as for a wrong password, so only the text, 11009 instead of 11007, tells the
    // two failures apart.
    EXPECT_EQ(ran.exitCode, 0x56);
    EXPECT_NE(ran.output.find(Says(11009)), std::string::npos) << ran.output;

    // Two cards and no container: the reader rule's PC/SC error, which the system table lacks.
    iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0107), kSecondReader);
    ran = RunProgram(Quote(Path("user.p12")), std::string(kPassword) + "\n");
    EXPECT_EQ(ran.exitCode, 0x1B);
    EXPECT_NE(ran.output.find("The installation failed with error 0x8010001B: more than one smart card is present"),
              std::string::npos)
        << ran.output;
    EXPECT_NE(ran.output.find(Says(11012) + "Installing " + Path("user.p12")), std::string::npos) << ran.output;
}

// Stores one default under the machine-wide PKCS12 key. A failed ASSERT leaves only this helper,
// not the test that called it.
void SetDefault(const char16_t* name, const std::string& value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vorlent\\Videvov\\PKCS12", 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string wide = Wide(value);
    // REG_SZ data is measured in bytes and includes the terminator: a text of 5 characters is
    // stored as (5 + 1) * 2 = 12 bytes.
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                             static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(Cli, TheRegistryDefaultsApplyWhenTheCommandLineGivesNone)
{
    // Two cards: without a container the reader rule refuses (0x1B). The
    // registry's container names the reader, so the import goes on to the
    // card's PIN, which nobody can type here (SCARD_W_CANCELLED_BY_USER).
    iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0107), kSecondReader);
    const std::string file = Quote(Path("user.p12"));
    const std::string password = std::string(kPassword) + "\n";
    SetDefault(u"Container", Full("fromregistry"));
    const Ran cancelled = RunProgram(file, password);
    EXPECT_EQ(cancelled.exitCode, 0x6E);
    EXPECT_NE(cancelled.output.find("error 0x8010006E: the PIN entry was cancelled"), std::string::npos)
        << cancelled.output;
    // "plain" names no reader, so with two cards present the reader rule refuses again. Had the
    // registry's container still been used, the result would be 0x6E.
    EXPECT_EQ(RunProgram("-c plain " + file, password).exitCode, 0x1B); // the command line wins

    // The registry's container is still set, so the reader rule is satisfied and only the provider
    // can fail. The run must stop before the PIN entry, hence not 0x6E, and must not succeed;
    // which error it gives is left open.
    SetDefault(u"Provider", "No Such Provider");
    const Ran ran = RunProgram(file, password);
    EXPECT_NE(ran.exitCode, 0x6E);
    EXPECT_NE(ran.exitCode, 0);
    // The provider named on the command line replaces the bad registry default, and the run gets
    // as far as the PIN entry again.
    EXPECT_EQ(RunProgram("-p " + Quote("Vorlent Cryptographic Service Provider") + " " + file, password).exitCode,
              0x6E);
}

TEST_F(Cli, ThroughATerminalThePasswordAndThePinAreReadWithoutEcho)
{
    // The script runs the program on a pseudo-terminal and gathers everything it prints in `seen`.
    // Its `until` waits for a prompt and then up to 10 seconds for the echo to go off: typing
    // sooner would put the password into the output and fail the checks at the end. An OSError
    // while reading counts as the end, because Linux reports a closed terminal that way. The
    // script exits with the program's own exit code.
    const auto script = File("terminal.py");
    std::ofstream(script) << R"py(import os, pty, sys, termios, time
program, container, file, password, pin = sys.argv[1:6]
pid, fd = pty.fork()
if pid == 0:
    os.execv(program, [program, "-c", container, file])
seen = b""
def until(text):
    global seen
    while text not in seen:
        chunk = os.read(fd, 1024)
        if not chunk:
            raise SystemExit("ended before " + text.decode() + ": " + seen.decode(errors="replace"))
        seen += chunk
    # As a person would: type once the program has turned the echo off.
    deadline = time.monotonic() + 10
    while termios.tcgetattr(fd)[3] & termios.ECHO and time.monotonic() < deadline:
        time.sleep(0.01)
until(b"Password: ")
os.write(fd, password.encode() + b"\n")
until(b"PIN: ")
os.write(fd, pin.encode() + b"\n")
while True:
    try:
        chunk = os.read(fd, 1024)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
_, status = os.waitpid(pid, 0)
sys.stdout.write(seen.decode(errors="replace"))
sys.exit(os.waitstatus_to_exitcode(status))
)py";
    // The PIN is quoted so that an empty one still arrives as an argument; without the quotes the
    // script would get four values where it unpacks five. Each run overwrites pty.out, so it must
    // be read before the next one.
    auto command = [&](const std::string& pin) {
        return "python3 " + script.string() + " " + VRL_PKCS12_PROGRAM + " " + Quote(Full("viaterminal")) + " " +
               Quote(Path("user.p12")) + " " + kPassword + " " + Quote(pin) + " >" + Path("pty.out") + " 2>&1";
    };
    // An empty PIN cancels: nothing goes to the card.
    int status = std::system(command("").c_str());
    std::string output = Text(File("pty.out"));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0x6E) << output;
    EXPECT_NE(output.find("error 0x8010006E: the PIN entry was cancelled"), std::string::npos) << output;

    // A wrong PIN is told as such, beside its code.
    status = std::system(command("9999").c_str());
    output = Text(File("pty.out"));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0x6B) << output;
    EXPECT_NE(output.find("The installation failed with error 0x8010006B: the PIN is wrong."), std::string::npos)
        << output;

    // This run follows the one with the wrong PIN and must still succeed.
    status = std::system(command("1234").c_str());
    output = Text(File("pty.out"));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    const std::string installed = Says(11003);
    // A terminal turns a line feed into CR LF on output, so the text is compared without its last
    // character, where the line end would not match.
    EXPECT_NE(output.find(installed.substr(0, installed.size() - 1)), std::string::npos) << output;
    // Neither the password nor the PIN was echoed.
    EXPECT_EQ(output.find(kPassword), std::string::npos) << output;
    EXPECT_EQ(output.find("1234"), std::string::npos) << output;
    // The exit code alone is not enough: the container is also checked against the certificate
    // file.
    EXPECT_TRUE(ExchangeKeySignsFor(Full("viaterminal"), "user.pem"));
}

// The program on a pseudo-terminal of its own, left at the "PIN: " prompt
// after the password: `act` gets the terminal and the program.
struct Ended {
    int signal = 0;     // the signal that ended it, or 0
    int exitCode = -1;  // else its exit status
    bool echo = false;  // the terminal's echo afterwards
    std::string output;
};

Ended AtThePinPrompt(const std::string& container, const std::function<void(int, pid_t)>& act)
{
    Ended ended;
    int terminal = -1;
    const std::string program = VRL_PKCS12_PROGRAM, file = Path("user.p12");
    // The child gets the new terminal as its controlling terminal and as its standard streams; the
    // parent keeps the master side in `terminal`.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), "-c", container.c_str(), file.c_str(), nullptr);
        // Reached only when execl fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, which would otherwise run or be written twice.
        _exit(127);
    }
    if (pid < 0)
        return ended;
    // One limit for both prompts together, not 60 seconds for each.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto echoing = [&] {
        termios modes{};
        // Asked on the master side, this gives the modes the program has set on its own side. A
        // failed query counts as echo off.
        return tcgetattr(terminal, &modes) == 0 && (modes.c_lflag & ECHO);
    };
    // As a person would: types once the prompt shows and the echo is off.
    auto until = [&](const std::string& prompt) {
        // Both conditions are needed: the prompt may show just before the echo goes off, and text
        // typed in between would be echoed.
        while (ended.output.find(prompt) == std::string::npos || echoing()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // Turning the echo off produces no output to wake the poll, so it gives up after 10 ms
            // and the loop looks at the modes again.
            pollfd ready{terminal, POLLIN, 0};
            if (poll(&ready, 1, 10) == 1) {
                char chunk[512];
                const ssize_t got = read(terminal, chunk, sizeof chunk);
                if (got <= 0)
                    return false;
                ended.output.append(chunk, static_cast<std::size_t>(got));
            }
        }
        return true;
    };
    const std::string password = std::string(kPassword) + "\n";
    // Evaluated left to right, so the password is written only at its own prompt. If a step fails,
    // the program is killed; otherwise the read loop and waitpid below could wait for it without
    // end.
    if (until("Password: ") && write(terminal, password.data(), password.size()) > 0 && until("PIN: "))
        act(terminal, pid);
    else
        kill(pid, SIGKILL);
    // Reads what is left until the program's side is closed, which Linux reports as a read error.
    // This comes before waitpid, since a program blocked on a full terminal buffer would not end.
    for (char chunk[512];;) {
        const ssize_t got = read(terminal, chunk, sizeof chunk);
        if (got <= 0)
            break;
        ended.output.append(chunk, static_cast<std::size_t>(got));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ended.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    ended.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Must come before close: the modes are read through `terminal`, which still works after the
    // program has gone.
    ended.echo = echoing();
    close(terminal);
    return ended;
}

// However the PIN prompt ends, the terminal echoes again: a signal ends the
// program as it would have ended it anywhere else, the end of input cancels.
TEST_F(Cli, EveryWayOutOfThePinPromptGivesTheTerminalItsEchoBack)
{
    // The lambda keeps only the pointer, so `text` has to outlive it; the string literals in the
    // table do.
    const auto type = [](const char* text) {
        return [text](int terminal, pid_t) { (void)!write(terminal, text, std::strlen(text)); };
    };
    const auto send = [](int signal) { return [signal](int, pid_t pid) { kill(pid, signal); }; };
    // The typed cases go through the terminal's line handling. \x03 becomes SIGINT. With
    // "12\x04\x04" the first \x04 hands over the pending "12" and the second, with nothing
    // pending, reads as the end of input. An exitCode of -1 goes with an end by signal.
    const struct {
        const char* way;
        std::function<void(int, pid_t)> act;
        int signal;
        int exitCode;
    } cases[] = {
        {"the interrupt character", type("12\x03"), SIGINT, -1},
        {"the end of input", type("12\x04\x04"), 0, 0x6E},
        {"SIGTERM", send(SIGTERM), SIGTERM, -1},
        {"SIGHUP", send(SIGHUP), SIGHUP, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        const Ended ended = AtThePinPrompt(Full("interrupted"), c.act);
        // Without the prompt, `act` was not called and the program was killed, so the checks below
        // would say nothing about the prompt.
        ASSERT_NE(ended.output.find("PIN: "), std::string::npos) << ended.output;
        EXPECT_EQ(ended.signal, c.signal) << ended.output;
        EXPECT_EQ(ended.exitCode, c.exitCode) << ended.output;
        EXPECT_TRUE(ended.echo) << ended.output;
    }
}

} // namespace
