/* Natural join (or cross join) of CSV files with DuckDB, run natively: the
 * peer that bench/compare.sh times natjoin against.
 *
 *   duckdb_run --threads T --join natural|cross --out OUT.csv A.csv B.csv ...
 *   duckdb_run --version
 *
 * Opens an in-memory database with the `threads` setting T. Each CSV file (a
 * line of column names first) becomes a view named after the file, every
 * column read as text, so values compare as strings as they do in natjoin.
 * The views are joined left to right and the result is written to OUT.csv
 * without a header line by one COPY statement. Prints the number of result
 * rows that COPY reports.
 *
 * Linked against the libduckdb.so that DuckDB's Node bindings ship (see
 * bench/compare.sh). That package has no C header, so the few functions of
 * DuckDB's C API used here are declared below.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* --- The part of DuckDB's C API used here --------------------------------- */

typedef uint64_t idx_t;
typedef enum { DuckDBSuccess = 0, DuckDBError = 1 } duckdb_state;
/* Handles: each is a pointer to a struct that holds one pointer. */
typedef struct natjoin_duckdb_database_ *duckdb_database;
typedef struct natjoin_duckdb_connection_ *duckdb_connection;
typedef struct natjoin_duckdb_config_ *duckdb_config;
/* The library's result struct is under 100 bytes; this one is larger so that a
 * bigger struct in another version cannot overflow it. Only its address is
 * passed. */
typedef union {
  unsigned char bytes[256];
  uint64_t align;
} duckdb_result;

duckdb_state duckdb_create_config(duckdb_config *out_config);
duckdb_state duckdb_set_config(duckdb_config config, const char *name, const char *option);
void duckdb_destroy_config(duckdb_config *config);
duckdb_state duckdb_open_ext(const char *path, duckdb_database *out_database,
                             duckdb_config config, char **out_error);
void duckdb_close(duckdb_database *database);
duckdb_state duckdb_connect(duckdb_database database, duckdb_connection *out_connection);
void duckdb_disconnect(duckdb_connection *connection);
duckdb_state duckdb_query(duckdb_connection connection, const char *query, duckdb_result *out_result);
const char *duckdb_result_error(duckdb_result *result);
int64_t duckdb_value_int64(duckdb_result *result, idx_t col, idx_t row);
void duckdb_destroy_result(duckdb_result *result);
const char *duckdb_library_version(void);

/* --- A growing string ------------------------------------------------------ */

typedef struct {
  char *text;
  size_t len, cap;
} buffer;

static void die(const char *what, const char *detail) {
  fprintf(stderr, "duckdb_run: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
  exit(1);
}

static void put_n(buffer *b, const char *s, size_t n) {
  if (b->len + n + 1 > b->cap) {
    size_t cap = b->cap ? b->cap : 256;
    while (b->len + n + 1 > cap) cap *= 2;
    char *grown = realloc(b->text, cap);
    if (!grown) die("out of memory", NULL);
    b->text = grown;
    b->cap = cap;
  }
  memcpy(b->text + b->len, s, n);
  b->len += n;
  b->text[b->len] = '\0';
}

static void put(buffer *b, const char *s) { put_n(b, s, strlen(s)); }

/* `s` between `quote` characters, each `quote` inside doubled: a SQL string
 * literal (') or a quoted name ("). */
static void put_quoted(buffer *b, const char *s, size_t n, char quote) {
  put_n(b, &quote, 1);
  for (size_t i = 0; i < n; ++i) {
    put_n(b, &s[i], 1);
    if (s[i] == quote) put_n(b, &quote, 1);
  }
  put_n(b, &quote, 1);
}

/* The table name of a CSV file: its base name without ".csv". */
static void put_table_name(buffer *b, const char *file) {
  const char *base = strrchr(file, '/');
  base = base ? base + 1 : file;
  size_t n = strlen(base);
  if (n > 4 && strcmp(base + n - 4, ".csv") == 0) n -= 4;
  put_quoted(b, base, n, '"');
}

/* --- The run ----------------------------------------------------------------- */

static void usage(const char *message) {
  if (message) fprintf(stderr, "duckdb_run: %s\n", message);
  fprintf(stderr,
          "usage: duckdb_run --threads T --join natural|cross --out OUT.csv A.csv B.csv ...\n"
          "       duckdb_run --version\n");
  exit(2);
}

static int is_count(const char *s) {
  if (!s || *s < '1' || *s > '9') return 0;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return 0;
  return 1;
}

static void run(duckdb_connection con, const char *sql, duckdb_result *result) {
  if (duckdb_query(con, sql, result) != DuckDBSuccess) {
    const char *error = duckdb_result_error(result);
    fprintf(stderr, "duckdb_run: %s\n  in: %s\n", error ? error : "query failed", sql);
    exit(1);
  }
}

int main(int argc, char **argv) {
  const char *threads = NULL, *join = "natural", *out = NULL;
  int first_csv = argc;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (strcmp(a, "--version") == 0) {
      printf("%s\n", duckdb_library_version());
      return 0;
    }
    if (strcmp(a, "--threads") == 0 && i + 1 < argc) threads = argv[++i];
    else if (strcmp(a, "--join") == 0 && i + 1 < argc) join = argv[++i];
    else if (strcmp(a, "--out") == 0 && i + 1 < argc) out = argv[++i];
    else if (strncmp(a, "--", 2) == 0) usage("unknown option or missing value");
    else {
      first_csv = i;
      break;
    }
  }
  if (!is_count(threads)) usage("--threads needs a positive number");
  if (strcmp(join, "natural") != 0 && strcmp(join, "cross") != 0) usage("--join is natural or cross");
  if (!out) usage("--out is missing");
  if (first_csv >= argc) usage("no CSV files");

  duckdb_config config = NULL;
  if (duckdb_create_config(&config) != DuckDBSuccess) die("cannot create a configuration", NULL);
  if (duckdb_set_config(config, "threads", threads) != DuckDBSuccess) die("bad threads setting", threads);
  duckdb_database db = NULL;
  char *open_error = NULL;
  if (duckdb_open_ext(NULL, &db, config, &open_error) != DuckDBSuccess)
    die("cannot open an in-memory database", open_error);
  duckdb_destroy_config(&config);
  duckdb_connection con = NULL;
  if (duckdb_connect(db, &con) != DuckDBSuccess) die("cannot connect", NULL);

  duckdb_result result;
  buffer sql = {0};
  buffer joined = {0};
  for (int i = first_csv; i < argc; ++i) {
    sql.len = 0;
    put(&sql, "CREATE VIEW ");
    put_table_name(&sql, argv[i]);
    put(&sql, " AS SELECT * FROM read_csv(");
    put_quoted(&sql, argv[i], strlen(argv[i]), '\'');
    put(&sql, ", header=true, delim=',', all_varchar=true)");
    run(con, sql.text, &result);
    duckdb_destroy_result(&result);

    if (i > first_csv) put(&joined, strcmp(join, "natural") == 0 ? " NATURAL JOIN " : " CROSS JOIN ");
    put_table_name(&joined, argv[i]);
  }

  sql.len = 0;
  put(&sql, "COPY (SELECT * FROM ");
  put(&sql, joined.text);
  put(&sql, ") TO ");
  put_quoted(&sql, out, strlen(out), '\'');
  put(&sql, " (FORMAT csv, HEADER false)");
  run(con, sql.text, &result);
  printf("%lld\n", (long long)duckdb_value_int64(&result, 0, 0));
  duckdb_destroy_result(&result);

  free(sql.text);
  free(joined.text);
  duckdb_disconnect(&con);
  duckdb_close(&db);
  return 0;
}
