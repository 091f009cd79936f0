/*
 * Picks the PostgreSQL or SQLite store by the database value's prefix, passing the connection
 * count and error through to that store's opener.
 */
#include "server/api/OpenStorage.h"

#include "server/api/PostgresStorage.h"
#include "server/api/SqliteStorage.h"

namespace api {

std::unique_ptr<Storage> OpenStorage(const std::string& database, int connections, std::string& error) {
    if (database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0) {
        return OpenPostgresStorage(database, connections, error);
    }
    return OpenSqliteStorage(database, connections, error);
}

}  // namespace api
