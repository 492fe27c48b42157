/*
 * libaria2_c_api: a C interface over libaria2 that may be called from several threads.
 *
 * Threads. libaria2 itself must be driven by one thread at a time: it has no locks, its download
 * handles die at the next run, and an idle single pass sleeps about a second in its poll without
 * noticing calls made meanwhile. This layer makes the following safe:
 *   - aria2_run (mode 0 or 1) on an engine thread while any other thread (typically a UI thread)
 *     calls the other functions on the same session;
 *   - reads (status, handles and their getters, global stat, global options, active downloads) that
 *     never wait for the engine: they are answered from a snapshot the engine publishes;
 *   - writes (add, pause, unpause, remove, change position/option, shutdown) that are carried to
 *     the engine thread, which is woken at once, and answered with the engine's own return code.
 * How this works is described at the top of aria2_c_api.cpp.
 *
 * Ownership. Every pointer this interface hands out is owned by the caller and has exactly one
 * release function, named next to the function that returns it. Every release function accepts
 * null.
 *
 * Return codes are 0 on success and negative on failure unless a function says otherwise.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define ARIA2_C_API __declspec(dllexport)
#else
#define ARIA2_C_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct aria2_session aria2_session_t;
typedef struct aria2_download_handle aria2_download_handle_t;
typedef uint64_t aria2_gid_t;

/* Event codes: 1 started, 2 paused, 3 stopped, 4 completed, 5 error, 6 BitTorrent completed. */
typedef int32_t (*aria2_download_event_callback_t)(aria2_session_t* session, int32_t event, aria2_gid_t gid,
                                                   void* user_data);

typedef struct aria2_session_config {
    int32_t keep_running;       /* 0 or 1: run keeps going without downloads until shut down */
    int32_t use_signal_handler; /* 0 or 1; aria2_session_config_init sets 0 */
    aria2_download_event_callback_t download_event_callback;
    void* user_data;
} aria2_session_config_t;

typedef struct aria2_key_val {
    char* key;
    char* value;
} aria2_key_val_t;

typedef struct aria2_global_stat {
    int32_t download_speed;
    int32_t upload_speed;
    int32_t num_active;
    int32_t num_waiting;
    int32_t num_stopped;
} aria2_global_stat_t;

typedef struct aria2_binary {
    uint8_t* data;
    size_t length;
} aria2_binary_t;

typedef struct aria2_uri_data {
    char* uri;
    int32_t status; /* 0 used, 1 waiting */
} aria2_uri_data_t;

typedef struct aria2_file_data {
    int32_t index;
    char* path;
    int64_t length;
    int64_t completed_length;
    int32_t selected;
    aria2_uri_data_t* uris;
    size_t num_uris;
} aria2_file_data_t;

typedef struct aria2_announce_tier {
    char** uris;
    size_t count;
} aria2_announce_tier_t;

typedef struct aria2_bt_meta_info_data {
    aria2_announce_tier_t* announce_list;
    size_t num_tiers;
    char* comment;
    int64_t creation_date;
    int32_t mode; /* 0 none, 1 single file, 2 multi file */
    char* name;
} aria2_bt_meta_info_data_t;

/* Run modes of aria2_run. */
#define ARIA2_RUN_DEFAULT 0 /* until shut down, or (without keep running) until nothing is left */
#define ARIA2_RUN_ONCE 1    /* a single pass */

/* Every successful aria2_library_init is balanced by one aria2_library_deinit. libaria2's own global
 * state is set up once per process and kept until the process ends, because libaria2 cannot be
 * started again after its deinitialisation. aria2_library_deinit without a matching init gives -1. */
ARIA2_C_API int32_t aria2_library_init(void);
ARIA2_C_API int32_t aria2_library_deinit(void);

/* Fills every field with its default: no keep running, no signal handler, no callback. */
ARIA2_C_API void aria2_session_config_init(aria2_session_config_t* config);

/* Creates a session. The user's aria2 configuration file and ~/.netrc are never read. Options the
 * wake-up channel needs (enable-rpc, rpc-*) are chosen by this layer and cannot be overridden.
 * Returns null on failure. Release with aria2_session_final. */
ARIA2_C_API aria2_session_t* aria2_session_new(const aria2_key_val_t* options, size_t option_count,
                                               const aria2_session_config_t* config);
/* Ends the session; the handle is dead afterwards. No aria2_run may be in progress. */
ARIA2_C_API int32_t aria2_session_final(aria2_session_t* session);

/* Blocks the calling thread; download events are delivered on it. Returns 0 when the engine has
 * finished, 1 when a single pass left work to do, negative on error. */
ARIA2_C_API int32_t aria2_run(aria2_session_t* session, int32_t mode);
ARIA2_C_API int32_t aria2_shutdown(aria2_session_t* session, int32_t force);

/* Diagnostics for tests: hook (may be null) runs on the engine thread after every pass, with the
 * engine held, so that calls queued meanwhile wait for it. Process-wide. */
typedef void (*aria2_pass_hook_t)(void* user_data);
ARIA2_C_API void aria2_set_pass_hook(aria2_pass_hook_t hook, void* user_data);

/* Returns a 16-digit lower-case hex text (release with aria2_free), or null. */
ARIA2_C_API char* aria2_gid_to_hex(aria2_gid_t gid);
/* Returns 0 for a text that is not a gid. */
ARIA2_C_API aria2_gid_t aria2_hex_to_gid(const char* hex);

ARIA2_C_API int32_t aria2_add_uri(aria2_session_t* session, aria2_gid_t* gid, const char* const* uris,
                                  size_t uri_count, const aria2_key_val_t* options, size_t option_count,
                                  int32_t position);
ARIA2_C_API int32_t aria2_add_torrent(aria2_session_t* session, aria2_gid_t* gid, const char* torrent_file,
                                      const char* const* webseed_uris, size_t webseed_count,
                                      const aria2_key_val_t* options, size_t option_count, int32_t position);
ARIA2_C_API int32_t aria2_add_torrent_simple(aria2_session_t* session, aria2_gid_t* gid,
                                             const char* torrent_file, const aria2_key_val_t* options,
                                             size_t option_count, int32_t position);
/* *gids is set to an array (release with aria2_free) or null, also on failure. */
ARIA2_C_API int32_t aria2_add_metalink(aria2_session_t* session, aria2_gid_t** gids, size_t* gid_count,
                                       const char* metalink_file, const aria2_key_val_t* options,
                                       size_t option_count, int32_t position);

/* *gids is set to an array (release with aria2_free) or null when there is none. */
ARIA2_C_API int32_t aria2_get_active_download(aria2_session_t* session, aria2_gid_t** gids, size_t* count);

ARIA2_C_API int32_t aria2_remove_download(aria2_session_t* session, aria2_gid_t gid, int32_t force);
ARIA2_C_API int32_t aria2_pause_download(aria2_session_t* session, aria2_gid_t gid, int32_t force);
ARIA2_C_API int32_t aria2_unpause_download(aria2_session_t* session, aria2_gid_t gid);
/* how: 0 from the start of the queue, 1 from the current position, 2 from the end. Returns the
 * new position, or negative on failure. */
ARIA2_C_API int32_t aria2_change_position(aria2_session_t* session, aria2_gid_t gid, int32_t pos,
                                          int32_t how);
ARIA2_C_API int32_t aria2_change_option(aria2_session_t* session, aria2_gid_t gid,
                                        const aria2_key_val_t* options, size_t option_count);
ARIA2_C_API int32_t aria2_change_global_option(aria2_session_t* session, const aria2_key_val_t* options,
                                               size_t option_count);

/* Returns the value (release with aria2_free), or null for an unknown option or one without value. */
ARIA2_C_API char* aria2_get_global_option(aria2_session_t* session, const char* name);
/* *options is set to an array (release with aria2_free_key_vals) or null. */
ARIA2_C_API int32_t aria2_get_global_options(aria2_session_t* session, aria2_key_val_t** options,
                                             size_t* count);
ARIA2_C_API aria2_global_stat_t aria2_get_global_stat(aria2_session_t* session);

/* Returns null when the engine knows no such download. Release with aria2_delete_download_handle.
 * A handle holds the download's state as of the moment it was taken and stays valid until it is
 * released or the session ends. */
ARIA2_C_API aria2_download_handle_t* aria2_get_download_handle(aria2_session_t* session, aria2_gid_t gid);
/* Like aria2_get_download_handle, but answers from the latest published state only and never waits
 * for the engine: null when that state does not (yet) hold the download. */
ARIA2_C_API aria2_download_handle_t* aria2_peek_download_handle(aria2_session_t* session, aria2_gid_t gid);
ARIA2_C_API void aria2_delete_download_handle(aria2_download_handle_t* handle);

ARIA2_C_API int32_t aria2_download_handle_get_status(aria2_download_handle_t* handle);
ARIA2_C_API int64_t aria2_download_handle_get_total_length(aria2_download_handle_t* handle);
ARIA2_C_API int64_t aria2_download_handle_get_completed_length(aria2_download_handle_t* handle);
ARIA2_C_API int64_t aria2_download_handle_get_upload_length(aria2_download_handle_t* handle);
ARIA2_C_API int32_t aria2_download_handle_get_download_speed(aria2_download_handle_t* handle);
ARIA2_C_API int32_t aria2_download_handle_get_upload_speed(aria2_download_handle_t* handle);
/* Release with aria2_free_binary; data is null and length 0 when there is no info hash. */
ARIA2_C_API aria2_binary_t aria2_download_handle_get_info_hash(aria2_download_handle_t* handle);
ARIA2_C_API int64_t aria2_download_handle_get_piece_length(aria2_download_handle_t* handle);
ARIA2_C_API int32_t aria2_download_handle_get_num_pieces(aria2_download_handle_t* handle);
ARIA2_C_API int32_t aria2_download_handle_get_connections(aria2_download_handle_t* handle);
ARIA2_C_API int32_t aria2_download_handle_get_error_code(aria2_download_handle_t* handle);
/* *gids is set to an array (release with aria2_free) or null when empty. */
ARIA2_C_API int32_t aria2_download_handle_get_followed_by(aria2_download_handle_t* handle, aria2_gid_t** gids,
                                                          size_t* count);
ARIA2_C_API aria2_gid_t aria2_download_handle_get_following(aria2_download_handle_t* handle);
ARIA2_C_API aria2_gid_t aria2_download_handle_get_belongs_to(aria2_download_handle_t* handle);
/* Release with aria2_free. */
ARIA2_C_API char* aria2_download_handle_get_dir(aria2_download_handle_t* handle);
ARIA2_C_API int32_t aria2_download_handle_get_num_files(aria2_download_handle_t* handle);
/* *files is set to an array (release with aria2_free_file_data_array(files, count)) or null. */
ARIA2_C_API int32_t aria2_download_handle_get_files(aria2_download_handle_t* handle,
                                                    aria2_file_data_t** files, size_t* count);
/* Release with aria2_free_bt_meta_info_data. Asks the engine (waits for its current pass). */
ARIA2_C_API aria2_bt_meta_info_data_t aria2_download_handle_get_bt_meta_info(aria2_download_handle_t* handle);
/* Release with aria2_free; null when the option has no value. Asks the engine. */
ARIA2_C_API char* aria2_download_handle_get_option(aria2_download_handle_t* handle, const char* name);
/* *options is set to an array (release with aria2_free_key_vals) or null. Asks the engine. */
ARIA2_C_API int32_t aria2_download_handle_get_options(aria2_download_handle_t* handle,
                                                      aria2_key_val_t** options, size_t* count);

ARIA2_C_API void aria2_free(void* ptr);
ARIA2_C_API void aria2_free_key_vals(aria2_key_val_t* key_vals, size_t count);
ARIA2_C_API void aria2_free_binary(aria2_binary_t* binary);
ARIA2_C_API void aria2_free_file_data_array(aria2_file_data_t* files, size_t count);
ARIA2_C_API void aria2_free_bt_meta_info_data(aria2_bt_meta_info_data_t* info);

#ifdef __cplusplus
}
#endif
