/*
 * Starts a throwaway PostgreSQL server for tests inside a temporary folder, reachable only through
 * the Unix socket in that folder. The constructor finds the server programs, makes the folder and
 * runs initdb and then pg_ctl start through Run. On any failure it stores the reason in why_ and
 * returns early with running_ left false. NewDatabase creates databases over an admin connection
 * and returns their URLs, and the destructor stops the server at once and removes the folder.
 */
#include "tests/server/api/PostgresCluster.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "tests/support/TestEnv.h"

// Passed to posix_spawnp so each child inherits this process's environment.
extern char** environ;

namespace testsupport {
namespace {

// The newest Debian PostgreSQL's programs folder.
std::string ServerBinaries() {
    std::string best;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ignored)) {
        std::string bin = entry.path().string() + "/bin";
        // Keeps the greatest path by string comparison among those holding initdb; the result is
        // empty if none exists or the folder cannot be read, and the error_code keeps the iterator
        // from throwing.
        if (std::filesystem::exists(bin + "/initdb") && bin > best) best = bin;
    }
    return best;
}

}  // namespace

PostgresCluster::PostgresCluster() {
    bin_ = ServerBinaries();
    if (bin_.empty()) {
        why_ = "no PostgreSQL server programs under /usr/lib/postgresql (Debian's postgresql package)";
        return;
    }
    dir_ = MakeTempDir();
    if (dir_.empty()) {
        why_ = "cannot make a temporary folder";
        return;
    }
    // initdb refuses to run as root, so the folder goes to the postgres user and Run prefixes
    // every command with runuser.
    if (geteuid() == 0) {
        passwd* user = getpwnam("postgres");
        if (!user || chown(dir_.c_str(), user->pw_uid, user->pw_gid) != 0) {
            why_ = "running as root, and the folder cannot be handed to the postgres system user";
            return;
        }
        asPostgres_ = true;
    }
    // Trust authentication for the user tessaron lets Url connect without a password.
    if (!Run({bin_ + "/initdb", "-D", dir_ + "/data", "-U", "tessaron", "-A", "trust", "-E", "UTF8",
              "--no-sync"},
             dir_ + "/initdb.log")) {
        why_ = "initdb failed: " + ReadBytes(dir_ + "/initdb.log");
        return;
    }
    // No TCP at all: the socket in the folder is the only way in.
    std::string options = "-k " + dir_ + " -c listen_addresses= -p 5432 -c fsync=off -c max_connections=200";
    // The -w flag makes pg_ctl wait until the server accepts connections, so running_ is set only
    // once it can be used.
    if (!Run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-l", dir_ + "/server.log", "-w", "-o", options,
              "start"},
             dir_ + "/pg_ctl.log")) {
        why_ = "the server did not start: " + ReadBytes(dir_ + "/server.log");
        return;
    }
    running_ = true;
}

PostgresCluster::~PostgresCluster() {
    if (running_) Run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "-w", "stop"}, "/dev/null");
    RemoveTree(dir_);
}

bool PostgresCluster::Run(const std::vector<std::string>& args, const std::string& log) {
    std::vector<std::string> full;
    if (asPostgres_) full = {"runuser", "-u", "postgres", "--"};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : full) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout opens the log file, truncating it, and stderr is duplicated onto it, so
    // the constructor can read both into why_.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string PostgresCluster::Url(const std::string& database) const {
    // With an empty host part and host set to a folder path, libpq uses the socket in dir_ on the
    // default port 5432.
    return "postgresql:///" + database + "?host=" + dir_ + "&user=tessaron";
}

std::string PostgresCluster::NewDatabase(const std::string& name) {
    if (!running_) return "";
    // PQfinish runs through the unique_ptr on every return path.
    std::unique_ptr<PGconn, void (*)(PGconn*)> admin(PQconnectdb(Url("postgres").c_str()), PQfinish);
    if (PQstatus(admin.get()) != CONNECTION_OK) return "";
    PGresult* result = PQexec(admin.get(), ("CREATE DATABASE " + name).c_str());
    bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    return ok ? Url(name) : "";
}

// The local static is built once on first use, and its destructor runs at program exit.
PostgresCluster& PostgresCluster::Shared() {
    static PostgresCluster cluster;
    return cluster;
}

}  // namespace testsupport
