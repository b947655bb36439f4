/* libplume-0.2: categories, appenders and layouts configured from an XML file; records travel
 * through a shared ring to one log writer per host (or a writer thread per process).
 *
 * Call order: plk_set_error_callback / plk_set_debug (optional), plk_init, plk_load, any number
 * of plk_get_category + plk_log from any thread, plk_unload (optional), plk_fini.
 * Every call returns a numeric code (0 success, PLK_E_* below) and reports failures with a
 * message to the error callback. */
#ifndef PLUME_PLUME_H
#define PLUME_PLUME_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define PLK_BEGIN_DECLS extern "C" {
#define PLK_END_DECLS }
#else
#define PLK_BEGIN_DECLS
#define PLK_END_DECLS
#endif

#define PLK_API __attribute__((visibility("default")))

struct apr_pool_t;
struct apr_thread_t;
struct apr_hash_t;
struct apr_hash_index_t;
struct apr_xml_elem;

PLK_BEGIN_DECLS

/* ---- sizes and codes ------------------------------------------------------------------- */

#define PLK_NAME_SIZE 32         /* names of kinds, categories, appenders (31 characters) */
#define PLK_MESSAGE_SIZE 4096    /* joined pieces of one record, NUL included */
#define PLK_RECORD_SIZE 4132     /* sizeof(plk_log_record) */
#define PLK_MAX_APPENDERS 4      /* per category */
#define PLK_MAX_PIECES 30        /* pieces the writer hands to the layouts */
#define PLK_PIECE_SEPARATOR 0x01 /* between pieces inside a record */
#define PLK_OUT_SIZE 4096        /* formatted text, NUL included */

enum {
    PLK_OK = 0,
    PLK_E_MEM = 2,   /* process-memory queue storage cannot be allocated */
    PLK_RUNNING = 3, /* not a failure: the host's writer process already runs */
    PLK_E_MUTEX_CREATE = 6,
    PLK_E_MUTEX_LOCK = 7, /* a queue lock cannot be taken (also: stuck lock not recovered) */
    PLK_E_COND_CREATE = 10,
    PLK_E_COND_WAIT = 12,
    PLK_E_QUEUE_FULL = 14,
    PLK_E_QUEUE_EMPTY = 15,
    PLK_E_APPENDERS_FULL = 18,
    PLK_E_FORK = 21,
    PLK_E_OPEN = 22,
    PLK_E_CONFIG = 23,
    PLK_E_SHM = 24,
    PLK_E_SEM = 25,
    PLK_E_TABLE = 26,
    PLK_E_POOL = 29,
    PLK_E_THREAD_CREATE = 31,
    PLK_E_THREAD_JOIN = 32,
    PLK_E_SHM_REMOVE = 33,
    PLK_E_ARG = 35,
    PLK_E_PATTERN = 36,
    PLK_E_LEVEL_PROP = 37,
    PLK_E_APPENDER_XML = 39,
    PLK_E_CATEGORY_XML = 40,
    PLK_E_DIR_FULL = 42,
    PLK_E_WRITE = 44,
    PLK_E_PID_FILE = 45,
    PLK_E_NO_DIR = 46
};

typedef enum plk_level {
    PLK_LEVEL_DEBUG = 1,
    PLK_LEVEL_INFO = 2,
    PLK_LEVEL_WARN = 3,
    PLK_LEVEL_ERROR = 4
} plk_level;

/* ---- string-keyed table and properties ----------------------------------------------- */

typedef struct plk_h {
    struct apr_pool_t *pool;      /* table pool, child of the root pool */
    struct apr_pool_t *data_pool; /* every entry has its own sub-pool here */
    struct apr_hash_t *hash;
} plk_h;

typedef struct plk_h_iter {
    struct apr_hash_index_t *hi;
    struct apr_pool_t *pool;
} plk_h_iter;

typedef plk_h plk_prop; /* values are NUL-terminated texts */

PLK_API int plk_h_create(plk_h *h);
PLK_API void *plk_h_insert_n(plk_h *h, const char *key, const void *value, uint32_t len);
PLK_API void *plk_h_insert_d(plk_h *h, const char *key, double v);
PLK_API void *plk_h_insert_i(plk_h *h, const char *key, int32_t v);
PLK_API void *plk_h_insert_s(plk_h *h, const char *key, const char *v);
PLK_API void *plk_h_search(const plk_h *h, const char *key);
PLK_API int plk_h_remove(plk_h *h, const char *key);
PLK_API void plk_h_clear(plk_h *h);
PLK_API uint32_t plk_h_size(const plk_h *h);
PLK_API void plk_h_destroy(plk_h *h);
PLK_API plk_h_iter *plk_h_first(plk_h *h);
PLK_API plk_h_iter *plk_h_next(plk_h_iter *it);
PLK_API void plk_h_close(plk_h_iter *it);
PLK_API uint32_t plk_h_get_entry(plk_h_iter *it, const char **key, void **value);

PLK_API int plk_prop_init(plk_prop *p);
PLK_API void plk_prop_destroy(plk_prop *p);
PLK_API const char *plk_prop_get(const plk_prop *p, const char *key);
PLK_API int plk_prop_get_i(const plk_prop *p, const char *key);
PLK_API long plk_prop_get_l(const plk_prop *p, const char *key);
PLK_API int plk_prop_get_b_default(const plk_prop *p, const char *key, int def);
PLK_API int plk_prop_get_b(const plk_prop *p, const char *key);
PLK_API void plk_prop_set_n(plk_prop *p, const char *key, const char *value, uint32_t n);
PLK_API void plk_prop_set(plk_prop *p, const char *key, const char *value);
PLK_API void plk_prop_set_b(plk_prop *p, const char *key, int value);
PLK_API void plk_prop_set_i(plk_prop *p, const char *key, int value);
PLK_API void plk_prop_set_d(plk_prop *p, const char *key, double value);

/* ---- utilities ------------------------------------------------------------------------ */

typedef void (*plk_debug_fn)(const char *line);

PLK_API int plk_snprintf(char *buf, size_t size, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
PLK_API int plk_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);
PLK_API const char *plk_levelToString(uint32_t level);
PLK_API uint32_t plk_stringToLevel(const char *text);
PLK_API void plk_sleep(uint32_t ms);
PLK_API int64_t plk_time_now(void);
PLK_API const char *plk_aprStrError(int status);
PLK_API void plk_set_debug(plk_debug_fn hook);
PLK_API void plk_debug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
PLK_API int isNumeric(const char *text);
PLK_API int isInteger(const char *text);
PLK_API int isInDigits(uint32_t number, uint32_t digits);
PLK_API int isChangedDate(int64_t a, int64_t b);
PLK_API int strcmpForQsort(const void *a, const void *b);
PLK_API uint32_t strrep(char *dst, const char *text, const char *search, const char *replacement);
PLK_API int64_t getMemorySize(const char *text);
PLK_API int64_t getDirSize(const char *dir, struct apr_pool_t *pool);
PLK_API struct apr_xml_elem *findElement(struct apr_xml_elem *elem, const char *name);
PLK_API char *plk_join(char *dst, uint32_t size, const char *const *pieces, uint32_t count,
                       char sep);
PLK_API uint32_t plk_split(char **out, uint32_t max, char *text, char sep);
/* Undoes in place the escapes that plk_log writes into pieces (see there), for readers of the
 * log files; a backslash before anything else is kept as it is. Returns text. */
PLK_API char *plk_unescape(char *text);
/* The same for a whole formatted line, whose fields a layout joined with '=': the escapes of
 * '=' ("\x3d") and of the backslash ("\\") stay, so that no value reads as another field and
 * plk_unescape of a value split off the line gives the value exactly. Returns text. */
PLK_API char *plk_unescape_line(char *text);

/* The characters that change how a viewer lays a line out rather than show as text: the
 * bidirectional formatting characters (U+061C ARABIC LETTER MARK, U+200E, U+200F, the embeddings
 * and overrides U+202A-U+202E, the isolates U+2066-U+2069), which reorder the text around them,
 * and the line and paragraph separators U+2028 and U+2029, which break the line. plk_log writes
 * them escaped; the setting editors refuse them in names and query patterns. One list for
 * both, and its text for messages. */
#define PLK_LAYOUT_CHARACTERS "U+061C, U+200E, U+200F, U+2028 to U+202E, U+2066 to U+2069"
/* Whether the well-formed UTF-8 character of len bytes at p is one of them. */
static inline int plk_layout_character(const unsigned char *p, size_t len) {
    if (len == 2) return p[0] == 0xD8 && p[1] == 0x9C;
    if (len != 3 || p[0] != 0xE2) return 0;
    if (p[1] == 0x80) return p[2] == 0x8E || p[2] == 0x8F || (p[2] >= 0xA8 && p[2] <= 0xAE);
    return p[1] == 0x81 && p[2] >= 0xA6 && p[2] <= 0xA9;
}

/* ---- records, categories, forwarders --------------------------------------------------- */

typedef struct plk_log_record {
    char category[PLK_NAME_SIZE];
    uint32_t level;
    char message[PLK_MESSAGE_SIZE];
} plk_log_record;

struct plk_category;
struct plk_appender;
struct plk_log_q;

typedef struct plk_forward_type {
    char name[PLK_NAME_SIZE];
    int (*forward)(struct plk_category *c, uint32_t level, const char *const *pieces,
                   uint32_t count);
} plk_forward_type;

typedef struct plk_category {
    char name[PLK_NAME_SIZE];
    struct plk_log_q *log_q;
    const plk_forward_type *forward;
    struct plk_appender *appenders[PLK_MAX_APPENDERS];
    uint32_t count;
    plk_prop props; /* "block", "level" */
} plk_category;

PLK_API plk_category *plk_get_category(const char *name);
PLK_API plk_category *plk_category_create(const char *name, const plk_forward_type *forward);
PLK_API plk_category *plk_category_add(const plk_category *c);
PLK_API int plk_category_add_appender(plk_category *c, struct plk_appender *a);
/* pieces: null-terminated array of texts. Inside a piece the backslash is written "\\", CR and
 * LF "\r" and "\n", every other control byte (C0, DEL, C1 as a lone byte or as UTF-8) and each
 * byte of a layout character (plk_layout_character) "\xhh", and '=' "\x3d": no piece can split
 * a record, forge a line or a field, reorder or break a line or act on a terminal, and a
 * piece's own "\x01" text stays apart from an escaped byte. */
PLK_API int plk_log(plk_category *c, uint32_t level, const char *const *pieces);
PLK_API int plk_create_log(plk_log_record *r, const char *category, uint32_t level,
                           const char *const *pieces, uint32_t count);

PLK_API extern const plk_forward_type plk_forward_type_basic;
PLK_API extern const plk_forward_type plk_forward_type_level;
PLK_API extern const plk_forward_type plk_forward_type_noop;

/* ---- queue, storages, locks ---------------------------------------------------------- */

typedef struct plk_log_storage {
    char name[PLK_NAME_SIZE];
    int (*init)(struct plk_log_q *q, uint32_t data_size, void **header, uint32_t header_size);
    size_t (*size)(struct plk_log_q *q);
    void *(*get)(struct plk_log_q *q);
    int (*destroy)(struct plk_log_q *q);
    int (*remove)(void);
} plk_log_storage;

/* The lock operations return 0 when the lock is held on return. Every wait is bounded:
 * rd_lock gives PLK_E_QUEUE_EMPTY when no record came within one wait slice, wr_lock gives
 * PLK_E_QUEUE_FULL when no slot came free within the producer's bound, and both give
 * PLK_E_MUTEX_LOCK when the exclusive access could not be had (a holder that died is
 * recovered first). The try forms return 1 when the lock is held, 0 otherwise. */
typedef struct plk_log_rwlock {
    char name[PLK_NAME_SIZE];
    int (*init)(struct plk_log_q *q, uint32_t capacity, uint32_t record_size);
    int (*rd_lock)(struct plk_log_q *q);
    int (*try_rd_lock)(struct plk_log_q *q);
    int (*wr_lock)(struct plk_log_q *q);
    int (*try_wr_lock)(struct plk_log_q *q);
    void (*rd_unlock)(struct plk_log_q *q);
    void (*wr_unlock)(struct plk_log_q *q);
    int (*destroy)(struct plk_log_q *q);
    int (*remove)(void);
} plk_log_rwlock;

typedef struct plk_log_q {
    const plk_log_storage *storage;
    const plk_log_rwlock *lock;
    void *header;
    void *storage_state;
    void *lock_state;
    uint32_t capacity;
    uint32_t record_size;
} plk_log_q;

#define PLK_QUEUE_HEADER_SIZE 12
#define PLK_QUEUE_MAX_CAPACITY 65536u /* records; 270 MB of ring */

PLK_API plk_log_q *plk_log_q_create(const plk_log_storage *storage, const plk_log_rwlock *lock);
PLK_API plk_log_q *plk_log_q_create_default(void);
PLK_API int plk_log_q_init(plk_log_q *q, uint32_t capacity, uint32_t record_size);
PLK_API int plk_log_q_push(plk_log_q *q, const plk_log_record *r);
PLK_API int plk_log_q_pop(plk_log_q *q, plk_log_record *r);
PLK_API uint32_t plk_log_q_count(const plk_log_q *q);
PLK_API int plk_log_q_empty(const plk_log_q *q);
PLK_API int plk_log_q_full(const plk_log_q *q);
PLK_API int plk_log_q_destroy(plk_log_q *q);

PLK_API extern const plk_log_storage plk_log_storage_posix_shm;
PLK_API extern const plk_log_storage plk_log_storage_mem;
PLK_API extern const plk_log_storage plk_log_storage_apr_shm;
PLK_API extern const plk_log_rwlock plk_log_rwlock_noop;
PLK_API extern const plk_log_rwlock plk_log_rwlock_sem;
PLK_API extern const plk_log_rwlock plk_log_rwlock_cond;

/* ---- appenders and layouts ---------------------------------------------------------- */

struct plk_layout_type;
struct plk_appender_type;

typedef struct plk_appender {
    char name[PLK_NAME_SIZE];
    const struct plk_layout_type *layout;
    const struct plk_appender_type *type;
    void *type_state;
    void *layout_state;
    plk_prop props;
} plk_appender;

typedef struct plk_appender_type {
    char name[PLK_NAME_SIZE];
    int (*init)(plk_appender *a);
    void (*open)(plk_appender *a);
    void (*append)(plk_appender *a, const char *text, uint32_t len);
    void (*close)(plk_appender *a);
    void (*destroy)(plk_appender *a);
} plk_appender_type;

typedef struct plk_layout_type {
    char name[PLK_NAME_SIZE];
    int (*init)(plk_appender *a);
    int (*format)(plk_appender *a, const char *category, uint32_t level, const char *const *pieces,
                  uint32_t count, char *out, uint32_t *out_len);
    void (*free)(plk_appender *a, char *out);
    int (*destroy)(plk_appender *a);
} plk_layout_type;

PLK_API plk_appender *plk_appender_create(const char *name, const plk_appender_type *type,
                                          const plk_layout_type *layout);
PLK_API plk_appender *plk_appender_add(const plk_appender *a);
PLK_API plk_appender *plk_get_appender(const char *name);
PLK_API int plk_appender_init(plk_appender *a);
PLK_API int plk_appender_destroy(plk_appender *a);

PLK_API extern const plk_appender_type plk_appender_type_stdout;
PLK_API extern const plk_appender_type plk_appender_type_file;
PLK_API extern const plk_appender_type plk_appender_type_noop;
PLK_API extern const plk_appender_type plk_appender_type_rolling_file;
PLK_API extern const plk_layout_type plk_layout_type_basic;
PLK_API extern const plk_layout_type plk_layout_type_noop;
PLK_API extern const plk_layout_type plk_layout_type_pattern;

/* ---- writer and dispatcher ---------------------------------------------------------- */

typedef int (*plk_event_fn)(plk_log_record *records, uint32_t count);
struct plk_plumed;

typedef struct plk_plumed_type {
    char name[PLK_NAME_SIZE];
    int (*run)(struct plk_plumed *w, plk_event_fn event, plk_log_q *q);
    int (*stop)(struct plk_plumed *w);
} plk_plumed_type;

typedef struct plk_plumed {
    const plk_plumed_type *type;
    void *state; /* null while not running */
} plk_plumed;

PLK_API plk_plumed *plk_plumed_create(const plk_plumed_type *type);
PLK_API plk_plumed *plk_plumed_create_default(void);
PLK_API int plk_plumed_run(plk_plumed *w, plk_event_fn event, plk_log_q *q);
PLK_API int plk_plumed_stop(plk_plumed *w);
PLK_API int plk_log_default_event(plk_log_record *records, uint32_t count);

PLK_API extern const plk_plumed_type plk_plumed_type_process;
PLK_API extern const plk_plumed_type plk_plumed_type_thread;
/* Test seam: the join the thread writer's stop uses (NULL: apr_thread_join, and the default
 * wait). When the join fails, the stop waits up to end_wait_ms for the thread to end by itself;
 * a thread still running then is left to it: plk_unload frees nothing it uses. */
typedef int (*plk_thread_join_fn)(int *retval, struct apr_thread_t *thread);
PLK_API void plk_set_thread_join(plk_thread_join_fn join, uint32_t end_wait_ms);
/* Test seam: how long this process's stop of the last user waits for the writer process to end
 * before it kills it (0: the default 60 s). A writer started to write what is left in the ring
 * then keeps the full bound: those records may be other processes'. */
PLK_API void plk_set_stop_bound(uint32_t ms);

/* Host objects of the process mode. */
#define PLK_MARKER_NAME "/plume.proc.sem"
#define PLK_PID_FILE "/tmp/plumed.pid"
/* Locked around every start, attach and leave; its users and the writer hold locks on it. */
#define PLK_ATTACH_FILE "/dev/shm/plume.writer.lock"
#define PLK_WRITER_COMM "plumed"

/* ---- library state -------------------------------------------------------------------- */

typedef void (*plk_error_fn)(uint32_t code, const char *message);

typedef struct plk_error {
    uint32_t code;
    uint32_t line;
    char file[128];
    char message[256];
} plk_error;

enum {
    PLK_F_ROOT_PROPS = 0x1,
    PLK_F_STORAGES = 0x2,
    PLK_F_WRITER = 0x4,
    PLK_F_APPENDER_TYPES = 0x8,
    PLK_F_LAYOUTS = 0x10,
    PLK_F_APPENDERS = 0x20,
    PLK_F_CATEGORIES = 0x40,
    PLK_F_FORWARD_TYPES = 0x80,
    PLK_F_QUEUE = 0x100,
    PLK_F_WRITER_TYPES = 0x200,
    PLK_F_DEFAULTS = 0x400,
    PLK_F_ROOT_POOL = 0x800,
    PLK_F_LOCKS = 0x1000,
    PLK_F_APPENDERS_INIT = 0x2000
};

typedef struct plk_factory {
    struct apr_pool_t *root_pool;
    plk_error_fn error_cb;
    plk_prop root_props; /* "array_size" */
    plk_plumed plumed;
    plk_log_q log_q;
    plk_h categories;
    plk_h appenders;
    plk_h appender_types;
    plk_h layouts;
    plk_h forward_types;
    plk_h plumed_types;
    plk_h storages;
    plk_h locks;
    uint32_t flags;
} plk_factory;

/* The life-cycle calls may come from any thread, any number of times: they run one at a time,
 * one that finds its work done answers 0 (a second plk_fini too), and plk_init starts anew after
 * any number of plk_fini. Not from the error callback: it may run inside them. */
PLK_API int plk_init(void);
PLK_API int plk_load(const char *path);
PLK_API int plk_unload(void);
PLK_API int plk_fini(void);
PLK_API plk_factory *plk_get_factory(void);
PLK_API void plk_init_default_types(void);
PLK_API plk_factory *plk_set_error_callback(plk_error_fn cb);
PLK_API void plk_throw(const plk_error *e);

PLK_API void plk_add_appender_type(const plk_appender_type *t);
PLK_API const plk_appender_type *plk_get_appender_type(const char *name);
PLK_API void plk_add_layout(const plk_layout_type *t);
PLK_API const plk_layout_type *plk_get_layout(const char *name);
PLK_API void plk_add_forward_type(const plk_forward_type *t);
PLK_API const plk_forward_type *plk_get_forward_type(const char *name);
PLK_API void plk_add_plumed_type(const plk_plumed_type *t);
PLK_API const plk_plumed_type *plk_get_plumed_type(const char *name);
PLK_API void plk_add_log_storage(const plk_log_storage *t);
PLK_API const plk_log_storage *plk_get_log_storage(const char *name);
PLK_API void plk_add_log_rwlock(const plk_log_rwlock *t);
PLK_API const plk_log_rwlock *plk_get_log_rwlock(const char *name);

PLK_API extern const plk_appender_type *const plk_default_appender_types[];
PLK_API extern const plk_forward_type *const plk_default_forward_types[];
PLK_API extern const plk_layout_type *const plk_default_layout_types[];
PLK_API extern const plk_plumed_type *const plk_default_plumed_types[];
PLK_API extern const plk_log_storage *const plk_default_log_storages[];
PLK_API extern const plk_log_rwlock *const plk_default_log_rwlocks[];

/* ---- configuration file --------------------------------------------------------------- */

PLK_API int plk_load_file(const char *path);
PLK_API int plk_load_xml(struct apr_xml_elem *plume);
PLK_API int plk_prop_load_root_xml(plk_prop *p, struct apr_xml_elem *e);
PLK_API int plk_prop_load_xml(plk_prop *p, struct apr_xml_elem *e);
PLK_API plk_log_q *plk_log_q_load_xml(struct apr_xml_elem *e);
PLK_API plk_plumed *plk_plumed_load_xml(struct apr_xml_elem *e);
PLK_API plk_appender *plk_appender_load_xml(struct apr_xml_elem *e);
PLK_API plk_category *plk_category_load_xml(struct apr_xml_elem *e);

/* ---- version -------------------------------------------------------------------------- */

PLK_API const char *plk_version(void);
PLK_API int plk_version_major(void);
PLK_API int plk_version_minor(void);
PLK_API int plk_version_feature(void);
PLK_API int plk_version_patch(void);

PLK_END_DECLS

#endif
