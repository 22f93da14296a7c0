// Filters over the catalogue workload: the rows inserted into the catalogue table (the fields of
// CDCatalog, AutoIndexes on and IndexTree; the memo fields empty) in a single-file database, then
// two filters evaluated over every record by TSearchParser::Parse, as a dataset's view rebuild
// does: "Title like '%abc%'" without case (every record tested) and "(DiskYear = 2005) AND
// (Group = 'Games')" (both conditions answered through the automatic indexes). Beside them,
// first (reference), SQLite runs SELECT ID FROM catalog WHERE Title LIKE '%abc%' and the WHERE
// with DiskYear = 2005 AND "Group" = 'Games' on the same rows, with an index on each of the two
// fields. The same two filters then go through a dataset with Filtered set: opening it (which
// builds its filtered view), RecordCount and the record IDs of every visible record read in view
// order. Both databases stay open while the runs go round, one run of each side in turn, so that
// a busy stretch of a shared machine falls on both; each figure is the median of its runs; every
// side prints its counts.
//
// Usage: bench_filter [-s SEED] [-d FOLDER] [-r RUNS] [-i] [N ...]
//   (default: -s 42 -d . -r 5 100000 1000000; -r: runs per figure, the median is taken; -i: the
//   indexed filter only, the LIKE figures left 0, to time or profile it with many runs)
// Output: name<TAB>value<TAB>unit lines; per size the SQLite figures, then the table's, then the
// ratios (table / SQLite).

#include "BenchSupport.h"
#include "CatalogTable.h"
#include "CatalogWorkload.h"
#include "SqliteCatalog.h"
#include "dataset/TEdbDataset.h"
#include "dataset/TSearchParser.h"
#include "platform/AnsiCollation.h"
#include "platform/Paths.h"
#include "storage/StorageEngine.h"
#include "storage/TEdbDataManager.h"
#include "storage/TEdbDatabase.h"
#include "storage/TEdbDatabaseManager.h"
#include "storage/TableFormat.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace tesvar;
using namespace tesvar::bench;
using namespace tesvar::storage;
using Clock = std::chrono::steady_clock;

const char* const kLikeFilter = "Title like '%abc%'";
const char* const kIndexedFilter = "(DiskYear = 2005) AND (Group = 'Games')";
const char* const kLikeSql = "SELECT ID FROM catalog WHERE Title LIKE '%abc%'";
const char* const kIndexedSql = "SELECT ID FROM catalog WHERE (DiskYear = 2005) AND (\"Group\" = 'Games')";
int gRuns = 5;  // -r
bool gIndexedOnly = false;  // -i

[[noreturn]] void fail(const std::string& What) {
  std::fprintf(stderr, "bench_filter: %s\n", What.c_str());
  std::exit(1);
}

void print(const std::string& Name, double Value, const char* Unit) {
  std::printf("%s\t%.6g\t%s\n", Name.c_str(), Value, Unit);
  std::fflush(stdout);
}

// The times and the count of one figure's runs.
struct TTimed {
  std::vector<double> Times;
  int64_t Count = 0;
  // Times one call of Run, which returns its count (the same every time).
  void Run(const std::function<int64_t()>& Call) {
    const auto start = Clock::now();
    Count = Call();
    Times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  double Median() const {
    if (Times.empty()) return 0;
    std::vector<double> sorted = Times;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

// gRuns rounds of one run of each of Calls in turn, so that a stretch of a busy machine falls on
// every side alike.
void interleave(const std::vector<std::pair<TTimed*, std::function<int64_t()>>>& Calls) {
  for (int i = 0; i < gRuns; ++i)
    for (const auto& [timed, call] : Calls) timed->Run(call);
}

void exec(sqlite3* Db, const char* Sql) {
  char* error = nullptr;
  if (sqlite3_exec(Db, Sql, nullptr, nullptr, &error) != SQLITE_OK) fail(std::string("sqlite: ") + (error ? error : Sql));
}

int64_t sqliteCount(sqlite3* Db, const char* Sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(Db, Sql, -1, &statement, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(Db));
  int64_t rows = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) rows += sqlite3_column_int64(statement, 0) > 0 ? 1 : 0;
  sqlite3_finalize(statement);
  return rows;
}

void measure(int64_t N, uint64_t Seed, const std::string& Folder, const std::string& Tag) {
  // SQLite's database, open for the runs.
  const std::string sqlitePath = platform::JoinPath(Folder, "bench_filter.sqlite");
  {
    TCatalogRowSet rows(true, false);
    (void)GenerateCatalogRows(N, Seed, rows);
    (void)SqliteInsertCatalog(sqlitePath, rows, TSqliteSchema::Reference);
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(sqlitePath.c_str(), &db) != SQLITE_OK) fail("cannot open " + sqlitePath);
  exec(db, "PRAGMA journal_mode=WAL");
  exec(db, "PRAGMA synchronous=NORMAL");
  exec(db, "CREATE INDEX catalog_year ON catalog(DiskYear)");
  exec(db, "CREATE INDEX catalog_group ON catalog(\"Group\")");
  exec(db, "ANALYZE");

  // The table, open for the runs.
  const std::string path = platform::JoinPath(Folder, "bench_filter.edb");
  platform::ScopedEngineCollation collation("ru_RU");
  ScopedStorageEngine engine;
  TBenchDataset loader(path, 2);
  TEdbDataManager& table = CreateCatalogTable(path, loader);
  if (table.ConnectDataset(loader) != otrOk) fail("cannot open the table");
  {
    TCatalogRowSet rows(false, false);
    (void)GenerateCatalogRows(N, Seed, rows);
    InsertCatalogRows(table, rows);
  }
  dataset::TSearchParser parser(&table);
  auto evaluate = [&](const char* Text, toolkit::TFilterOptions Options) {
    return [&parser, Text, Options]() -> int64_t {
      parser.SetOptions(Options);
      parser.SetExpression(Text);
      return parser.Parse().CountSet();
    };
  };
  // Through a dataset on the same table manager.
  int64_t idSum = 0;
  auto throughDataset = [&](const char* Text, toolkit::TFilterOptions Options) {
    return [&path, &idSum, Text, Options]() -> int64_t {
      dataset::TEdbDataset data;
      data.SetDatabaseFileName(path);
      data.SetTableName("CDCatalog");
      data.SetFilter(Text);
      data.SetFilterOptions(Options);
      data.SetFiltered(true);
      data.Open();
      const int32_t count = data.RecordCount();
      TEdbDataManager& manager = *data.DataManager();
      int64_t sum = 0;
      for (int32_t p = 0; p < count; ++p) sum += GetInt32(manager.GetRecord(data.GetViewRecord(p)) + manager.DataSize());
      idSum = sum;
      data.Close();
      return count;
    };
  };
  TTimed sqliteLike, sqliteIndexed, tableLike, tableIndexed, datasetLike, datasetIndexed;
  int64_t likeIdSum = 0;
  if (!gIndexedOnly) {
    interleave({{&sqliteLike, [&] { return sqliteCount(db, kLikeSql); }},
                {&tableLike, evaluate(kLikeFilter, {toolkit::foCaseInsensitive})},
                {&datasetLike, throughDataset(kLikeFilter, {toolkit::foCaseInsensitive})}});
    likeIdSum = idSum;
  }
  interleave({{&sqliteIndexed, [&] { return sqliteCount(db, kIndexedSql); }},
              {&tableIndexed, evaluate(kIndexedFilter, {})},
              {&datasetIndexed, throughDataset(kIndexedFilter, {})}});
  table.DisconnectDataset(loader);
  std::filesystem::remove(path);
  sqlite3_close(db);
  SqliteRemove(sqlitePath);

  const auto figure = [&](const std::string& Name, const TTimed& Timed) {
    print(Name + "_" + Tag, Timed.Median(), "s");
    print(Name + "_rows_" + Tag, static_cast<double>(Timed.Count), "rows");
  };
  figure("sqlite_like_abc", sqliteLike);
  figure("sqlite_year_and_group", sqliteIndexed);
  print("dataset_like_abc_idsum_" + Tag, static_cast<double>(likeIdSum), "check");
  print("dataset_year_and_group_idsum_" + Tag, static_cast<double>(idSum), "check");
  figure("table_like_abc", tableLike);
  figure("table_year_and_group", tableIndexed);
  figure("dataset_like_abc", datasetLike);
  figure("dataset_year_and_group", datasetIndexed);
  const auto ratio = [&](const std::string& Name, const TTimed& Table, const TTimed& Sqlite) {
    print(Name + "_" + Tag, Sqlite.Median() > 0 ? Table.Median() / Sqlite.Median() : 0, "x");
  };
  ratio("ratio_like_abc", tableLike, sqliteLike);
  ratio("ratio_year_and_group", tableIndexed, sqliteIndexed);
  ratio("ratio_dataset_like_abc", datasetLike, sqliteLike);
  ratio("ratio_dataset_year_and_group", datasetIndexed, sqliteIndexed);
  print("counts_equal_" + Tag,
        sqliteLike.Count == tableLike.Count && sqliteIndexed.Count == tableIndexed.Count &&
            sqliteLike.Count == datasetLike.Count && sqliteIndexed.Count == datasetIndexed.Count,
        "check");
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t seed = 42;
  std::string folder = ".";
  std::vector<int64_t> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-s" && i + 1 < argc)
      seed = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "-d" && i + 1 < argc)
      folder = argv[++i];
    else if (arg == "-r" && i + 1 < argc)
      gRuns = std::max(1, std::atoi(argv[++i]));
    else if (arg == "-i")
      gIndexedOnly = true;
    else
      sizes.push_back(std::strtoll(arg.c_str(), nullptr, 10));
  }
  if (sizes.empty()) sizes = {100000, 1000000};
  for (int64_t n : sizes) measure(n, seed, folder, std::to_string(n));
  return 0;
}
