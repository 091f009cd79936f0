// A private PostgreSQL cluster for tests and benchmarks: made with Debian's initdb in a
// temporary folder, listening only on a Unix socket there, removed afterwards. initdb refuses
// to run as root, so under root the cluster runs as the postgres system user.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

class PostgresCluster {
public:
    PostgresCluster();
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    bool Running() const { return running_; }
    // Why the cluster is not running.
    const std::string& Why() const { return why_; }
    // Makes an empty database and gives its libpq URL; empty when it could not.
    std::string NewDatabase(const std::string& name);
    std::string Url(const std::string& database) const;

    // The one cluster of this process, started on first use and stopped at exit.
    static PostgresCluster& Shared();

private:
    bool Run(const std::vector<std::string>& args, const std::string& log);

    std::string dir_, bin_, why_;
    bool running_ = false;
    bool asPostgres_ = false;
};

}  // namespace testsupport
