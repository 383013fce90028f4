// Compiled by two tests: with compile-time text it must build; with DK_RUNTIME_SQL (text made at run time) it must
// not, because statements can only be made from constant text.
#include <string>

#include "store/sqlite.hpp"

dk::Result<void> run_one(dk::SqliteDb& db, const std::string& from_outside) {
#ifdef DK_RUNTIME_SQL
  return db.exec(from_outside.c_str());
#else
  (void)from_outside;
  return db.exec("SELECT 1");
#endif
}
