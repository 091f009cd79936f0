// The PostgreSQL store (libpq): what lets several stateless server processes share one database.
#pragma once

#include <memory>
#include <string>

#include "server/api/Storage.h"

namespace api {

// url is a libpq connection URI ("postgresql://user@host/db", "postgresql:///db?host=/run/pg").
std::unique_ptr<Storage> OpenPostgresStorage(const std::string& url, int connections, std::string& error);

}  // namespace api
