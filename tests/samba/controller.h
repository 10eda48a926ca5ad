// A real Samba AD domain controller for tests and benchmarks, provisioned in a temporary folder
// and served in namespaces of the calling process's own: a network of its own with loopback
// alone (nothing collides with the machine's ports), a mount table of its own whose /run and
// /dev are private (Samba's fixed socket folder lives there, and /dev/log is a socket of ours
// that collects what the programs send to the system log), a host name of its own. Everything
// it starts is ended by its process id when it goes, or when this process dies.
//
// Linux, as root. The process enters the namespaces for good: one controller per program.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/scratch_folder.h"

namespace controller {

inline constexpr char realm[] = "LAB.TEST";
inline constexpr char domain[] = "LAB";
inline constexpr char host[] = "dc1";
inline constexpr char admin_password[] = "Qx7#Tolvanic-Admin-Sky";

struct Result {
    int status = -1;  // the exit status; -1 when it did not exit by itself (ended at its deadline)
    std::string output;  // standard output and standard error together
};

// Runs a program with `input` on its standard input, the controller's Kerberos settings (and
// the folder where samba-check keeps its lists' indexes) and `extra` variables in its
// environment; ended (its process group) when `seconds` pass.
Result run(const std::vector<std::string> &command, const std::string &input,
           const std::map<std::string, std::string> &extra = {}, int seconds = 120);

class Controller {
  public:
    // `script`: the check password script line, or empty for none (Samba's own check alone).
    Controller(const std::string &label, const std::string &script);
    ~Controller();
    Controller(const Controller &) = delete;
    Controller &operator=(const Controller &) = delete;

    // Empty when it runs; otherwise what went wrong (the step and its output).
    const std::string &failure() const { return failure_; }
    const std::filesystem::path &folder() const { return scratch_.folder(); }
    std::string path(const std::string &name) const { return scratch_.path(name); }
    std::string smb_conf() const { return scratch_.path("etc/smb.conf"); }
    std::string sam_ldb() const { return scratch_.path("private/sam.ldb"); }

    // Stops Samba, sets the check password script line (empty: none) and starts it again. False
    // (and failure() says why) when it does not serve again.
    bool restart(const std::string &script);

    // samba-tool with the controller's configuration.
    Result tool(std::vector<std::string> arguments, const std::string &input = "") const;

    // The system log's messages since the start, and since the last call of take_log.
    std::vector<std::string> log() const;
    std::vector<std::string> take_log();

  private:
    bool step(const std::string &what, const Result &result);
    bool start();
    void stop();
    void collect_log();

    ScratchFolder scratch_;
    std::string failure_;
    pid_t samba_ = -1;
    int samba_input_ = -1;  // Samba serves until this pipe closes
    int log_socket_ = -1;
    std::thread log_reader_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex log_lock_;
    std::vector<std::string> log_;
    std::size_t taken_ = 0;
};

// ---- implementation -------------------------------------------------------------------------

inline std::map<std::string, std::string> &kerberos_settings() {
    static std::map<std::string, std::string> settings;
    return settings;
}

inline Result run(const std::vector<std::string> &command, const std::string &input,
                  const std::map<std::string, std::string> &extra, int seconds) {
    Result result;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return result;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return result;
    }
    std::map<std::string, std::string> variables;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto &[name, value] : kerberos_settings())
        variables[name] = value;
    for (const auto &[name, value] : extra)
        variables[name] = value;
    std::vector<std::string> texts;
    for (const auto &[name, value] : variables)
        texts.push_back(name + "=" + value);
    std::vector<char *> environment, argv;
    for (std::string &text : texts)
        environment.push_back(text.data());
    environment.push_back(nullptr);
    std::vector<std::string> words(command);
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = -1;
    const int failed = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(),
                                    environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(in[0]);
    close(out[1]);
    if (failed != 0) {
        close(in[1]);
        close(out[0]);
        result.output = "cannot start " + command[0] + ": " + std::strerror(failed);
        return result;
    }
    // The input is small: written at once, then closed, so that the program sees its end.
    signal(SIGPIPE, SIG_IGN);
    for (std::size_t done = 0; done < input.size();) {
        const ssize_t count = write(in[1], input.data() + done, input.size() - done);
        if (count <= 0)
            break;
        done += std::size_t(count);
    }
    close(in[1]);
    // Its output until the pipe ends (it and whatever it started are done with it), then its
    // status; ended at the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    bool timed_out = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd waiting{out[0], POLLIN, 0};
        if (left <= 0 || poll(&waiting, 1, int(left)) == 0) {
            timed_out = true;
            break;
        }
        char buffer[4096];
        const ssize_t count = read(out[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        result.output.append(buffer, std::size_t(count));
    }
    if (timed_out)
        kill(-child, SIGKILL);
    waitpid(child, &status, 0);
    close(out[0]);
    if (!timed_out && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    if (timed_out)
        result.output += "\n(ended after " + std::to_string(seconds) + " s)";
    return result;
}

namespace detail {

inline bool write_text(const std::string &path, const std::string &text) {
    write_file(path, text);
    return read_file(path) == text;
}

// Namespaces of this process's own, entered once: network (loopback up), mounts (/run and /dev
// private), host name.
inline std::string enter_namespaces() {
    if (geteuid() != 0)
        return "the domain controller tests run as root (they make namespaces and mounts)";
    if (unshare(CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWUTS) != 0)
        return std::string("unshare: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making the mounts private: ") + std::strerror(errno);
    if (sethostname(host, std::strlen(host)) != 0)
        return std::string("sethostname: ") + std::strerror(errno);
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    const bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP | IFF_RUNNING, ioctl(s, SIOCSIFFLAGS, &request) == 0);
    if (s >= 0)
        close(s);
    if (!up)
        return std::string("bringing loopback up: ") + std::strerror(errno);
    // Samba's clients look for its winbind socket in a fixed folder under /run.
    if (mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755") != 0 ||
        mkdir("/run/samba", 0755) != 0)
        return std::string("a private /run: ") + std::strerror(errno);
    // A private /dev: the devices programs need, and /dev/log ours.
    if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=755") != 0)
        return std::string("a private /dev: ") + std::strerror(errno);
    const struct {
        const char *name;
        unsigned minor;
    } devices[] = {{"null", 3}, {"zero", 5}, {"full", 7}, {"random", 8}, {"urandom", 9}};
    for (const auto &device : devices)
        if (mknod(("/dev/" + std::string(device.name)).c_str(), S_IFCHR | 0666,
                  makedev(1, device.minor)) != 0)
            return std::string("mknod /dev/") + device.name + ": " + std::strerror(errno);
    mkdir("/dev/shm", 01777);
    mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
    symlink("/proc/self/fd", "/dev/fd");
    symlink("/proc/self/fd/0", "/dev/stdin");
    symlink("/proc/self/fd/1", "/dev/stdout");
    symlink("/proc/self/fd/2", "/dev/stderr");
    return std::string();
}

inline bool port_open(int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(s);
    return open;
}

}  // namespace detail

inline bool Controller::step(const std::string &what, const Result &result) {
    if (result.status == 0)
        return true;
    failure_ = what + " failed (status " + std::to_string(result.status) + "):\n" + result.output;
    return false;
}

inline Controller::Controller(const std::string &label, const std::string &script)
    : scratch_(label) {
    failure_ = detail::enter_namespaces();
    if (!failure_.empty())
        return;
    log_socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    if (log_socket_ < 0 ||
        bind(log_socket_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        chmod("/dev/log", 0666) != 0) {
        failure_ = std::string("the /dev/log socket: ") + std::strerror(errno);
        return;
    }
    log_reader_ = std::thread([this] { collect_log(); });

    const std::string krb5 = path("krb5.conf");
    detail::write_text(krb5, std::string("[libdefaults]\n default_realm = ") + realm +
                                 "\n dns_lookup_realm = false\n dns_lookup_kdc = false\n"
                                 "[realms]\n " + realm +
                                 " = {\n  kdc = 127.0.0.1\n  admin_server = 127.0.0.1\n"
                                 "  kpasswd_server = 127.0.0.1\n }\n");
    kerberos_settings()["KRB5_CONFIG"] = krb5;
    kerberos_settings()["KRB5CCNAME"] = "FILE:" + path("ccache");
    // The script keeps its lists' indexes here, not in the account's home.
    kerberos_settings()["TOLVANIC_CACHE_DIR"] = path("tolvanic-cache");
    // An empty base configuration: the machine's own smb.conf has no say.
    write_file(path("base.conf"), "");
    const std::string dir = folder().string();
    std::vector<std::string> provision{
        "samba-tool", "domain", "provision", "--configfile=" + path("base.conf"),
        "--targetdir=" + dir, std::string("--realm=") + realm, std::string("--domain=") + domain,
        "--server-role=dc", "--dns-backend=NONE", std::string("--host-name=") + host,
        std::string("--adminpass=") + admin_password, "--option=interfaces = lo",
        "--option=bind interfaces only = yes", "--option=pid directory = " + dir + "/run",
        "--option=ncalrpc dir = " + dir + "/run/ncalrpc",
        "--option=ntp signd socket directory = " + dir + "/run/ntp",
        "--option=log file = " + dir + "/log.%m"};
    if (!script.empty())
        provision.push_back("--option=check password script = " + script);
    if (!step("provisioning", run(provision, "")))
        return;

    if (!start())
        return;
    // Tests change a password more than once a day, and back to an earlier one.
    step("password settings",
         tool({"domain", "passwordsettings", "set", "--min-pwd-age=0", "--history-length=0"}));
}

inline bool Controller::start() {
    const std::string dir = folder().string();
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        failure_ = "pipe";
        return false;
    }
    samba_ = fork();
    if (samba_ == 0) {
        // Ended with this process even when it dies without cleaning up; in interactive mode
        // Samba also stops when its standard input closes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        setpgid(0, 0);
        dup2(in[0], 0);
        const int out = open((dir + "/samba.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(out, 2);
        for (const auto &[name, value] : kerberos_settings())
            setenv(name.c_str(), value.c_str(), 1);
        const std::string conf = smb_conf();
        execlp("samba", "samba", "-s", conf.c_str(), "-i", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(in[0]);
    samba_input_ = in[1];
    if (samba_ < 0) {
        failure_ = "fork";
        return false;
    }
    setpgid(samba_, samba_);
    // Kerberos, kpasswd, SMB and LDAP, all served before the first test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (int port : {88, 464, 445, 389}) {
        while (!detail::port_open(port)) {
            if (std::chrono::steady_clock::now() > deadline || waitpid(samba_, nullptr, WNOHANG) != 0) {
                failure_ = "samba did not serve port " + std::to_string(port) + ":\n" +
                           read_file(dir + "/samba.out");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return true;
}

inline bool Controller::restart(const std::string &script) {
    stop();
    std::string conf = read_file(smb_conf()), edited;
    std::size_t from = 0;
    for (std::size_t end; (end = conf.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = conf.substr(from, end + 1 - from);
        if (line.find("check password script") == std::string::npos)
            edited += line;
        if (line == "[global]\n" && !script.empty())
            edited += "\tcheck password script = " + script + "\n";
    }
    write_file(smb_conf(), edited);
    return start();
}

inline Controller::~Controller() {
    stop();
    stopping_ = true;
    if (log_reader_.joinable())
        log_reader_.join();
    if (log_socket_ >= 0)
        close(log_socket_);
}

inline void Controller::stop() {
    if (samba_ > 0) {
        close(samba_input_);
        kill(-samba_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitpid(samba_, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(-samba_, SIGKILL);
                waitpid(samba_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Its children in the group, should any outlive it.
        kill(-samba_, SIGKILL);
        samba_ = -1;
    }
}

inline Result Controller::tool(std::vector<std::string> arguments, const std::string &input) const {
    arguments.insert(arguments.begin(), "samba-tool");
    arguments.push_back("--configfile=" + smb_conf());
    return run(arguments, input);
}

inline void Controller::collect_log() {
    char buffer[8192];
    while (!stopping_) {
        pollfd waiting{log_socket_, POLLIN, 0};
        if (poll(&waiting, 1, 50) <= 0)
            continue;
        const ssize_t count = recv(log_socket_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count <= 0)
            continue;
        std::lock_guard<std::mutex> hold(log_lock_);
        log_.emplace_back(buffer, std::size_t(count));
    }
}

inline std::vector<std::string> Controller::log() const {
    std::lock_guard<std::mutex> hold(log_lock_);
    return log_;
}

inline std::vector<std::string> Controller::take_log() {
    // Datagrams of a script that just ended may still be on their way to the reader.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::lock_guard<std::mutex> hold(log_lock_);
    std::vector<std::string> taken(log_.begin() + std::ptrdiff_t(taken_), log_.end());
    taken_ = log_.size();
    return taken;
}

}  // namespace controller
