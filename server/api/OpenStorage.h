// Opens the store a --database value names.
#pragma once

#include <memory>
#include <string>

#include "server/api/Storage.h"

namespace api {

// "postgresql://..." or "postgres://..." opens PostgreSQL; anything else is a SQLite file path.
// The schema is created or brought up to date first. Null with the reason in error on failure.
// connections bounds how many calls run on the database at once.
std::unique_ptr<Storage> OpenStorage(const std::string& database, int connections, std::string& error);

}  // namespace api
