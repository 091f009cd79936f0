// The SQLite store: one database file in WAL mode, so readers never wait for the writer.
#pragma once

#include <memory>
#include <string>

#include "server/api/Storage.h"

namespace api {

std::unique_ptr<Storage> OpenSqliteStorage(const std::string& path, int connections, std::string& error);

}  // namespace api
