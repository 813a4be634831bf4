/* The engine layer's C surface: the shape of CEF's C API (version 154) that
 * the browser drives, written for our own back ends (the scripted test back
 * end and the Chromium back end). Only what the browser calls or implements
 * is here; platform/cef/SURFACE.md lists it by group.
 *
 * Rules that hold for every object:
 *  - Objects are structs of function pointers that start with
 *    cef_base_ref_counted_t; the first argument of every method is `self`.
 *  - An object passed as an argument (to a method or to a handler slot)
 *    carries one reference that the receiver owns and must release.
 *  - An object returned by a method or a getter slot belongs to the caller.
 *  - Strings are UTF-16; cef_string_userfree_t results are freed with
 *    cef_string_userfree_utf16_free.
 */
#ifndef KELVARIN_CEF_CEF_CAPI_H_
#define KELVARIN_CEF_CEF_CAPI_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- strings */

#ifdef __cplusplus
typedef char16_t cef_char16_t;
#else
/* C has no built-in char16_t keyword, so C callers get a plain 16-bit integer. The width is the
   same, which keeps the string structures laid out alike in both languages. */
typedef uint16_t cef_char16_t;
#endif

/* A string with its own way of being freed. The length counts 16-bit units, not characters: "a" is
   1, an emoji outside the basic plane is 2. A zero-filled structure is a valid empty string. */
typedef struct _cef_string_utf16_t {
  /* Read it by length; a borrowed buffer need not end in a zero unit. */
  cef_char16_t* str;
  size_t length;
  /* Frees str on behalf of whoever allocated it, so memory goes back to the allocator it came
     from. Null means the buffer is borrowed and clearing must leave it alone. */
  void (*dtor)(cef_char16_t* str);
} cef_string_utf16_t;

/* Same layout with the length in bytes: "é" has length 1 in UTF-16 and 2 here. */
typedef struct _cef_string_utf8_t {
  char* str;
  size_t length;
  void (*dtor)(char* str);
} cef_string_utf8_t;

/* The general string type is the UTF-16 one, so the utf16 functions below work directly on the
   string arguments and fields of this header. */
typedef cef_string_utf16_t cef_string_t;
/* Points to a structure that is itself on the heap. Clearing it would free the characters but leak
   the structure; the matching free function releases both. */
typedef cef_string_utf16_t* cef_string_userfree_utf16_t;
typedef cef_string_userfree_utf16_t cef_string_userfree_t;

/* Opaque list of strings; values are copied in and out. */
typedef struct _cef_string_list_impl_t* cef_string_list_t;

/* Return 1 on success, 0 when the input is not valid UTF-8 / UTF-16 (the
 * output is then left empty). */
int cef_string_utf8_to_utf16(const char* src, size_t src_len, cef_string_utf16_t* output);
/* src_len counts 16-bit units, not bytes. A surrogate pair takes two units and becomes four bytes.
   The output owns its buffer, so clear it with cef_string_utf8_clear after use. */
int cef_string_utf16_to_utf8(const cef_char16_t* src, size_t src_len, cef_string_utf8_t* output);
/* copy 1: the output owns a copy; copy 0: the output borrows src. Our layer
 * also refuses unpaired surrogates (returns 0, output cleared). */
int cef_string_utf16_set(const cef_char16_t* src, size_t src_len, cef_string_utf16_t* output, int copy);
/* Calls dtor if there is one and empties the fields, leaving the structure itself in place. That
   suits strings on the stack or inside a settings structure. */
void cef_string_utf16_clear(cef_string_utf16_t* str);
void cef_string_utf8_clear(cef_string_utf8_t* str);
/* Gives an empty string structure to fill and hand over, for instance as the result of a slot that
   returns cef_string_userfree_t. */
cef_string_userfree_utf16_t cef_string_userfree_utf16_alloc(void);
void cef_string_userfree_utf16_free(cef_string_userfree_utf16_t str);

/* The caller owns the list and ends it with cef_string_list_free. Lists received as a slot
   argument remain the sender's. */
cef_string_list_t cef_string_list_alloc(void);
size_t cef_string_list_size(cef_string_list_t list);
/* Copies value `index` into `value` (owned copy); 0 when out of range. */
int cef_string_list_value(cef_string_list_t list, size_t index, cef_string_t* value);
void cef_string_list_append(cef_string_list_t list, const cef_string_t* value);
/* Drops the elements but keeps the handle usable; cef_string_list_free ends the handle as well. */
void cef_string_list_clear(cef_string_list_t list);
void cef_string_list_free(cef_string_list_t list);

/* ------------------------------------------------------------ basic types */

typedef uint32_t cef_color_t;
/* Native handles travel as untyped pointers, so this header needs no platform headers. A platform
   whose window id is an integer has to cast it to fit. */
typedef void* cef_window_handle_t;
typedef void* cef_cursor_handle_t;
typedef void* cef_shared_texture_handle_t;

/* For Unix seconds, divide by 1,000,000 and subtract 11,644,473,600, the seconds between 1601 and
   1970. The Unix epoch itself is therefore 11,644,473,600,000,000 here. */
typedef struct _cef_basetime_t {
  int64_t val; /* microseconds since 1601-01-01 UTC */
} cef_basetime_t;

/* Top-left corner plus extent, so the far edges are exclusive: {10, 20, 100, 50} covers x from 10
   to 109 and y from 20 to 69. */
typedef struct _cef_rect_t {
  int x;
  int y;
  int width;
  int height;
} cef_rect_t;

typedef struct _cef_point_t {
  int x;
  int y;
} cef_point_t;

typedef struct _cef_size_t {
  int width;
  int height;
} cef_size_t;

/* A half-open span of text offsets: {2, 5} covers three units. The members are unsigned, so a -1
   stored here reads back as 4294967295. */
typedef struct _cef_range_t {
  uint32_t from;
  uint32_t to;
} cef_range_t;

/* ----------------------------------------------------------- enumerations */

typedef enum {
  LOGSEVERITY_DEFAULT = 0,
  LOGSEVERITY_VERBOSE = 1,
  /* Shares the value 1 with VERBOSE, so a switch that lists both as cases does not compile. */
  LOGSEVERITY_DEBUG = LOGSEVERITY_VERBOSE,
  LOGSEVERITY_INFO = 2,
  LOGSEVERITY_WARNING = 3,
  LOGSEVERITY_ERROR = 4,
  LOGSEVERITY_FATAL = 5,
  /* Far above the other values, so a test of the form "at least this severe" ranks it beyond
     FATAL. */
  LOGSEVERITY_DISABLE = 99
} cef_log_severity_t;

/* Zero leaves the choice to the engine, while "no items" has to be asked for with 1. The flags
   start at bit 1 for that reason: process id plus time stamp is 2 + 8 = 10. */
typedef enum {
  LOG_ITEMS_DEFAULT = 0,
  LOG_ITEMS_NONE = 1,
  LOG_ITEMS_FLAG_PROCESS_ID = 1 << 1,
  LOG_ITEMS_FLAG_THREAD_ID = 1 << 2,
  LOG_ITEMS_FLAG_TIME_STAMP = 1 << 3,
  LOG_ITEMS_FLAG_TICK_COUNT = 1 << 4
} cef_log_items_t;

/* Three-way switch whose zero means "engine's choice", so zero-filled browser settings change
   nothing. Compare with STATE_ENABLED instead of testing for nonzero, since STATE_DISABLED is 2. */
typedef enum { STATE_DEFAULT = 0, STATE_ENABLED, STATE_DISABLED } cef_state_t;

/* Zero cancels, so a slot that returns a zeroed result stops the load. RV_CONTINUE_ASYNC holds the
   request until its callback is used. */
typedef enum { RV_CANCEL = 0, RV_CONTINUE, RV_CONTINUE_ASYNC } cef_return_value_t;

/* PET_POPUP is a drop-down such as a select list, painted apart from the page. Its buffer holds
   just the drop-down, to be drawn where on_popup_size placed it. */
typedef enum { PET_VIEW = 0, PET_POPUP } cef_paint_element_type_t;

typedef enum { MBT_LEFT = 0, MBT_MIDDLE, MBT_RIGHT } cef_mouse_button_type_t;

/* A typed letter is a sequence: RAWKEYDOWN, then CHAR carrying the text, then KEYUP. Without the
   CHAR event the page sees the key but no text is entered. */
typedef enum { KEYEVENT_RAWKEYDOWN = 0, KEYEVENT_KEYDOWN, KEYEVENT_KEYUP, KEYEVENT_CHAR } cef_key_event_type_t;

/* Bits for the modifiers members of key and mouse events. Control with Shift is 4 + 2 = 6; a drag
   with the left button also carries 16. */
typedef enum {
  EVENTFLAG_NONE = 0,
  EVENTFLAG_CAPS_LOCK_ON = 1 << 0,
  EVENTFLAG_SHIFT_DOWN = 1 << 1,
  EVENTFLAG_CONTROL_DOWN = 1 << 2,
  EVENTFLAG_ALT_DOWN = 1 << 3,
  EVENTFLAG_LEFT_MOUSE_BUTTON = 1 << 4,
  EVENTFLAG_MIDDLE_MOUSE_BUTTON = 1 << 5,
  EVENTFLAG_RIGHT_MOUSE_BUTTON = 1 << 6,
  EVENTFLAG_COMMAND_DOWN = 1 << 7,
  EVENTFLAG_NUM_LOCK_ON = 1 << 8,
  EVENTFLAG_IS_KEY_PAD = 1 << 9,
  EVENTFLAG_IS_LEFT = 1 << 10,
  EVENTFLAG_IS_RIGHT = 1 << 11,
  EVENTFLAG_ALTGR_DOWN = 1 << 12,
  EVENTFLAG_IS_REPEAT = 1 << 13
} cef_event_flags_t;

/* ACCEPT is zero, so a zero-filled or forgotten result grants the request. Set the answer
   explicitly on each path. */
typedef enum {
  CEF_PERMISSION_RESULT_ACCEPT = 0,
  CEF_PERMISSION_RESULT_DENY,
  CEF_PERMISSION_RESULT_DISMISS,
  CEF_PERMISSION_RESULT_IGNORE
} cef_permission_request_result_t;

/* Bits of a permission prompt's request. */
typedef enum {
  /* One prompt can ask for several things at once: geolocation with notifications is 256 + 32768 =
     33024. Test single bits rather than comparing the whole value. */
  CEF_PERMISSION_TYPE_NONE = 0,
  CEF_PERMISSION_TYPE_AR_SESSION = 1 << 0,
  CEF_PERMISSION_TYPE_CAMERA_PAN_TILT_ZOOM = 1 << 1,
  CEF_PERMISSION_TYPE_CAMERA_STREAM = 1 << 2,
  CEF_PERMISSION_TYPE_CAPTURED_SURFACE_CONTROL = 1 << 3,
  CEF_PERMISSION_TYPE_CLIPBOARD = 1 << 4,
  CEF_PERMISSION_TYPE_TOP_LEVEL_STORAGE_ACCESS = 1 << 5,
  CEF_PERMISSION_TYPE_DISK_QUOTA = 1 << 6,
  CEF_PERMISSION_TYPE_LOCAL_FONTS = 1 << 7,
  CEF_PERMISSION_TYPE_GEOLOCATION = 1 << 8,
  CEF_PERMISSION_TYPE_IDENTITY_PROVIDER = 1 << 9,
  CEF_PERMISSION_TYPE_IDLE_DETECTION = 1 << 10,
  /* Bit 11 is not used in this list. The numbers are shared with the engine, so the gap must stay
     and later bits must not move down. */
  CEF_PERMISSION_TYPE_MIC_STREAM = 1 << 12,
  CEF_PERMISSION_TYPE_MIDI_SYSEX = 1 << 13,
  CEF_PERMISSION_TYPE_MULTIPLE_DOWNLOADS = 1 << 14,
  CEF_PERMISSION_TYPE_NOTIFICATIONS = 1 << 15,
  CEF_PERMISSION_TYPE_KEYBOARD_LOCK = 1 << 16,
  CEF_PERMISSION_TYPE_POINTER_LOCK = 1 << 17,
  CEF_PERMISSION_TYPE_PROTECTED_MEDIA_IDENTIFIER = 1 << 18,
  CEF_PERMISSION_TYPE_REGISTER_PROTOCOL_HANDLER = 1 << 19,
  CEF_PERMISSION_TYPE_STORAGE_ACCESS = 1 << 20,
  CEF_PERMISSION_TYPE_VR_SESSION = 1 << 21,
  CEF_PERMISSION_TYPE_WINDOW_MANAGEMENT = 1 << 22
} cef_permission_request_types_t;

/* A different bit set from the prompt bits above: a camera is 2 here and 4 there. Both travel as
   uint32_t, so the compiler will not notice a mix-up. */
typedef enum {
  CEF_MEDIA_PERMISSION_NONE = 0,
  CEF_MEDIA_PERMISSION_DEVICE_AUDIO_CAPTURE = 1 << 0,
  CEF_MEDIA_PERMISSION_DEVICE_VIDEO_CAPTURE = 1 << 1,
  CEF_MEDIA_PERMISSION_DESKTOP_AUDIO_CAPTURE = 1 << 2,
  CEF_MEDIA_PERMISSION_DESKTOP_VIDEO_CAPTURE = 1 << 3
} cef_media_access_permission_types_t;

/* Values rise with the protocol version from SSL2 to TLS 1.3, so "TLS 1.2 or newer" can be tested
   as at least 5. QUIC is 7 and passes that test; UNKNOWN is 0 and does not. */
typedef enum {
  SSL_CONNECTION_VERSION_UNKNOWN = 0,
  SSL_CONNECTION_VERSION_SSL2 = 1,
  SSL_CONNECTION_VERSION_SSL3 = 2,
  SSL_CONNECTION_VERSION_TLS1 = 3,
  SSL_CONNECTION_VERSION_TLS1_1 = 4,
  SSL_CONNECTION_VERSION_TLS1_2 = 5,
  SSL_CONNECTION_VERSION_TLS1_3 = 6,
  SSL_CONNECTION_VERSION_QUIC = 7
} cef_ssl_version_t;

typedef enum {
  CERT_STATUS_NONE = 0,
  CERT_STATUS_COMMON_NAME_INVALID = 1 << 0,
  CERT_STATUS_DATE_INVALID = 1 << 1,
  CERT_STATUS_AUTHORITY_INVALID = 1 << 2,
  /* Bit 3 is skipped, as are bits 9, 12 and 18 further down. Keep the numbers as they stand,
     because the status is passed as a raw bit set. */
  CERT_STATUS_NO_REVOCATION_MECHANISM = 1 << 4,
  CERT_STATUS_UNABLE_TO_CHECK_REVOCATION = 1 << 5,
  CERT_STATUS_REVOKED = 1 << 6,
  CERT_STATUS_INVALID = 1 << 7,
  CERT_STATUS_WEAK_SIGNATURE_ALGORITHM = 1 << 8,
  CERT_STATUS_NON_UNIQUE_NAME = 1 << 10,
  CERT_STATUS_WEAK_KEY = 1 << 11,
  CERT_STATUS_PINNED_KEY_MISSING = 1 << 13,
  CERT_STATUS_NAME_CONSTRAINT_VIOLATION = 1 << 14,
  CERT_STATUS_VALIDITY_TOO_LONG = 1 << 15,
  /* This bit and the next describe the certificate or the check made and are not errors. A status
     of 65536 + 131072 = 196608 names no fault, so "nonzero" is not the same as "bad". */
  CERT_STATUS_IS_EV = 1 << 16,
  CERT_STATUS_REV_CHECKING_ENABLED = 1 << 17,
  CERT_STATUS_SHA1_SIGNATURE_PRESENT = 1 << 19,
  CERT_STATUS_CT_COMPLIANCE_FAILED = 1 << 20
} cef_cert_status_t;

/* Tells shown insecure content, such as images, from insecure content that ran, such as scripts. A
   page can have both, which gives 3. */
typedef enum {
  SSL_CONTENT_NORMAL_CONTENT = 0,
  SSL_CONTENT_DISPLAYED_INSECURE_CONTENT = 1 << 0,
  SSL_CONTENT_RAN_INSECURE_CONTENT = 1 << 1
} cef_ssl_content_status_t;

/* Values come from position: NEW_FOREGROUND_TAB is 3 and NEW_POPUP is 5. An entry inserted in the
   middle would shift the ones after it and change their meaning for a back end built earlier. */
typedef enum {
  CEF_WOD_UNKNOWN = 0,
  CEF_WOD_CURRENT_TAB,
  CEF_WOD_SINGLETON_TAB,
  CEF_WOD_NEW_FOREGROUND_TAB,
  CEF_WOD_NEW_BACKGROUND_TAB,
  CEF_WOD_NEW_POPUP,
  CEF_WOD_NEW_WINDOW,
  CEF_WOD_SAVE_TO_DISK,
  CEF_WOD_OFF_THE_RECORD,
  CEF_WOD_IGNORE_ACTION,
  CEF_WOD_SWITCH_TO_TAB,
  CEF_WOD_NEW_PICTURE_IN_PICTURE
} cef_window_open_disposition_t;

/* Of the three, a prompt is the kind that uses default_prompt_text and sends text back through the
   callback's user_input. */
typedef enum { JSDIALOGTYPE_ALERT = 0, JSDIALOGTYPE_CONFIRM, JSDIALOGTYPE_PROMPT } cef_jsdialog_type_t;

typedef enum {
  TS_ABNORMAL_TERMINATION = 0,
  TS_PROCESS_WAS_KILLED,
  TS_PROCESS_CRASHED,
  TS_PROCESS_OOM,
  TS_LAUNCH_FAILED,
  TS_INTEGRITY_FAILURE
} cef_termination_status_t;

typedef enum {
  RT_MAIN_FRAME = 0,
  RT_SUB_FRAME,
  RT_STYLESHEET,
  RT_SCRIPT,
  RT_IMAGE,
  RT_FONT_RESOURCE,
  RT_SUB_RESOURCE,
  RT_OBJECT,
  RT_MEDIA,
  RT_WORKER,
  RT_SHARED_WORKER,
  RT_PREFETCH,
  RT_FAVICON,
  RT_XHR,
  RT_PING,
  RT_SERVICE_WORKER,
  RT_CSP_REPORT,
  RT_PLUGIN_RESOURCE,
  /* Pinned to 19 because PLUGIN_RESOURCE before it is 17 and 18 is left out. The sub-frame value
     that follows becomes 20. */
  RT_NAVIGATION_PRELOAD_MAIN_FRAME = 19,
  RT_NAVIGATION_PRELOAD_SUB_FRAME
} cef_resource_type_t;

/* In CEF the low byte names the source and higher bits can carry qualifiers such as back/forward.
   Compare value & 0xFF with these constants, or a qualified link will not equal TT_LINK. */
typedef enum {
  TT_LINK = 0,
  TT_EXPLICIT = 1,
  TT_AUTO_BOOKMARK = 2,
  TT_AUTO_SUBFRAME = 3,
  TT_MANUAL_SUBFRAME = 4,
  TT_GENERATED = 5,
  TT_AUTO_TOPLEVEL = 6,
  TT_FORM_SUBMIT = 7,
  TT_RELOAD = 8,
  TT_KEYWORD = 9,
  TT_KEYWORD_GENERATED = 10
} cef_transition_type_t;

/* Network error codes (negative); only the ones the browser names. */
typedef enum {
  ERR_NONE = 0,
  ERR_FAILED = -2,
  /* Also reported when a navigation is stopped, replaced by another one or turned into a download,
     so it does not by itself mean that the page failed. */
  ERR_ABORTED = -3,
  ERR_TIMED_OUT = -7,
  ERR_CONNECTION_CLOSED = -100,
  ERR_CONNECTION_RESET = -101,
  ERR_CONNECTION_REFUSED = -102,
  ERR_NAME_NOT_RESOLVED = -105,
  ERR_INTERNET_DISCONNECTED = -106,
  /* A failed TLS handshake, which is not one of the certificate errors: those start at -200. */
  ERR_SSL_PROTOCOL_ERROR = -107,
  ERR_CONNECTION_TIMED_OUT = -118,
  ERR_PROXY_CONNECTION_FAILED = -130,
  ERR_NAME_RESOLUTION_FAILED = -137,
  /* From here down to -214 the codes concern the certificate. Chromium keeps -200 to -299 for that
     family, so a range test also catches codes not named here. */
  ERR_CERT_COMMON_NAME_INVALID = -200,
  ERR_CERT_DATE_INVALID = -201,
  ERR_CERT_AUTHORITY_INVALID = -202,
  ERR_CERT_REVOKED = -206,
  ERR_CERT_INVALID = -207,
  ERR_CERT_WEAK_SIGNATURE_ALGORITHM = -208,
  ERR_CERT_WEAK_KEY = -211,
  ERR_CERT_NAME_CONSTRAINT_VIOLATION = -212,
  ERR_CERT_TRANSPARENCY_REQUIRED = -214,
  ERR_EMPTY_RESPONSE = -324,
  /* Listed last although its number is -21, so the list is not sorted by value. */
  ERR_NETWORK_CHANGED = -21
} cef_errorcode_t;

typedef enum {
  CM_MEDIATYPE_NONE = 0,
  CM_MEDIATYPE_IMAGE,
  CM_MEDIATYPE_VIDEO,
  CM_MEDIATYPE_AUDIO,
  CM_MEDIATYPE_CANVAS,
  CM_MEDIATYPE_FILE,
  CM_MEDIATYPE_PLUGIN
} cef_context_menu_media_type_t;

/* The names give the order of bytes in memory. On a little-endian machine a BGRA pixel read as a
   32-bit integer comes out as 0xAARRGGBB. */
typedef enum { CEF_COLOR_TYPE_RGBA_8888 = 0, CEF_COLOR_TYPE_BGRA_8888 } cef_color_type_t;

/* Premultiplied colours are already scaled by alpha: pure red at alpha 128 is stored as 128, 0, 0,
   128. Postmultiplied keeps 255, 0, 0, 128. Blending with the wrong assumption gives dark or
   bright edges. */
typedef enum {
  CEF_ALPHA_TYPE_OPAQUE = 0,
  CEF_ALPHA_TYPE_PREMULTIPLIED,
  CEF_ALPHA_TYPE_POSTMULTIPLIED
} cef_alpha_type_t;

typedef enum { PID_BROWSER = 0, PID_RENDERER } cef_process_id_t;

typedef enum { CEF_PREFERENCES_TYPE_GLOBAL = 0, CEF_PREFERENCES_TYPE_REQUEST_CONTEXT } cef_preferences_type_t;

/* UNSPECIFIED means the cookie carried no SameSite attribute, while NO_RESTRICTION is an explicit
   SameSite=None. Keep them apart when copying cookies, as Chromium treats the first as Lax by
   default. */
typedef enum {
  CEF_COOKIE_SAME_SITE_UNSPECIFIED = 0,
  CEF_COOKIE_SAME_SITE_NO_RESTRICTION,
  CEF_COOKIE_SAME_SITE_LAX_MODE,
  CEF_COOKIE_SAME_SITE_STRICT_MODE
} cef_cookie_same_site_t;

/* MEDIUM is zero, so a zero-filled cookie has normal priority. LOW is negative, so do not store
   the value in an unsigned type. */
typedef enum {
  CEF_COOKIE_PRIORITY_LOW = -1,
  CEF_COOKIE_PRIORITY_MEDIUM = 0,
  CEF_COOKIE_PRIORITY_HIGH = 1
} cef_cookie_priority_t;

/* The four margin members of the PDF settings count just with PDF_PRINT_MARGIN_CUSTOM; otherwise
   they are ignored. */
typedef enum {
  PDF_PRINT_MARGIN_DEFAULT = 0,
  PDF_PRINT_MARGIN_NONE,
  PDF_PRINT_MARGIN_CUSTOM
} cef_pdf_print_margin_type_t;

/* In CEF, windowless browsers use the Alloy style whatever is asked for here. */
typedef enum { CEF_RUNTIME_STYLE_DEFAULT = 0, CEF_RUNTIME_STYLE_CHROME, CEF_RUNTIME_STYLE_ALLOY } cef_runtime_style_t;

/* Success is 1 and failure is 4, so a nonzero test does not mean success. Compare with UR_SUCCESS. */
typedef enum { UR_UNKNOWN = 0, UR_SUCCESS, UR_IO_PENDING, UR_CANCELED, UR_FAILED } cef_urlrequest_status_t;

typedef enum {
  CEF_HORIZONTAL_ALIGNMENT_LEFT = 0,
  CEF_HORIZONTAL_ALIGNMENT_CENTER,
  CEF_HORIZONTAL_ALIGNMENT_RIGHT
} cef_horizontal_alignment_t;

/* A mask of allowed operations or a single chosen one: copy or move is 1 + 16 = 17. EVERY sets all
   bits but the sign bit, so it fits a signed int. */
typedef enum {
  DRAG_OPERATION_NONE = 0,
  DRAG_OPERATION_COPY = 1,
  DRAG_OPERATION_LINK = 2,
  DRAG_OPERATION_GENERIC = 4,
  DRAG_OPERATION_PRIVATE = 8,
  DRAG_OPERATION_MOVE = 16,
  DRAG_OPERATION_DELETE = 32,
  DRAG_OPERATION_EVERY = 0x7fffffff
} cef_drag_operations_mask_t;

/* NONE asks that an on-screen keyboard be hidden; the other values ask for one, with a layout
   suited to the field. */
typedef enum {
  CEF_TEXT_INPUT_MODE_DEFAULT = 0,
  CEF_TEXT_INPUT_MODE_NONE,
  CEF_TEXT_INPUT_MODE_TEXT,
  CEF_TEXT_INPUT_MODE_TEL,
  CEF_TEXT_INPUT_MODE_URL,
  CEF_TEXT_INPUT_MODE_EMAIL,
  CEF_TEXT_INPUT_MODE_NUMERIC,
  CEF_TEXT_INPUT_MODE_DECIMAL,
  CEF_TEXT_INPUT_MODE_SEARCH
} cef_text_input_mode_t;

typedef enum {
  QM_EDITFLAG_NONE = 0,
  QM_EDITFLAG_CAN_ELLIPSIS = 1 << 0,
  QM_EDITFLAG_CAN_CUT = 1 << 1,
  QM_EDITFLAG_CAN_COPY = 1 << 2,
  QM_EDITFLAG_CAN_PASTE = 1 << 3
} cef_quick_menu_edit_state_flags_t;

typedef enum {
  CEF_TEH_STATE_NONE = 0,
  CEF_THS_FLAG_ENABLED = 1 << 0,
  CEF_THS_FLAG_ORIENTATION = 1 << 1,
  CEF_THS_FLAG_ORIGIN = 1 << 2,
  CEF_THS_FLAG_ALPHA = 1 << 3
} cef_touch_handle_state_flags_t;

/* A plain int instead of an enum type, so the constants below pass in and out without casts in C++
   as well as in C. */
typedef int cef_cursor_type_t;
/* Values of cef_cursor_type_t. */
enum {
  CT_POINTER = 0,
  CT_CROSS,
  CT_HAND,
  CT_IBEAM,
  CT_WAIT,
  CT_HELP,
  CT_EASTRESIZE,
  CT_NORTHRESIZE,
  CT_NORTHEASTRESIZE,
  CT_NORTHWESTRESIZE,
  CT_SOUTHRESIZE,
  CT_SOUTHEASTRESIZE,
  CT_SOUTHWESTRESIZE,
  CT_WESTRESIZE,
  CT_NORTHSOUTHRESIZE,
  CT_EASTWESTRESIZE,
  CT_NORTHEASTSOUTHWESTRESIZE,
  CT_NORTHWESTSOUTHEASTRESIZE,
  CT_COLUMNRESIZE,
  CT_ROWRESIZE,
  CT_MIDDLEPANNING,
  CT_EASTPANNING,
  CT_NORTHPANNING,
  CT_NORTHEASTPANNING,
  CT_NORTHWESTPANNING,
  CT_SOUTHPANNING,
  CT_SOUTHEASTPANNING,
  CT_SOUTHWESTPANNING,
  CT_WESTPANNING,
  CT_MOVE,
  CT_VERTICALTEXT,
  CT_CELL,
  CT_CONTEXTMENU,
  CT_ALIAS,
  CT_PROGRESS,
  CT_NODROP,
  CT_COPY,
  /* Asks for no visible pointer at all, unlike CT_POINTER (0), which is the ordinary arrow. */
  CT_NONE,
  CT_NOTALLOWED,
  CT_ZOOMIN,
  CT_ZOOMOUT,
  CT_GRAB,
  CT_GRABBING,
  CT_MIDDLE_PANNING_VERTICAL,
  CT_MIDDLE_PANNING_HORIZONTAL,
  /* Has the value 45. The picture then comes in cef_cursor_info_t; for the other types that
     argument holds nothing to draw. */
  CT_CUSTOM
};

/* Command ids of the default context-menu entries. */
enum {
  /* Ids are given one by one and leave gaps (105 to 109, 117 to 129), so look commands up by
     value, not by table position. */
  MENU_ID_BACK = 100,
  MENU_ID_FORWARD = 101,
  MENU_ID_RELOAD = 102,
  MENU_ID_RELOAD_NOCACHE = 103,
  MENU_ID_STOPLOAD = 104,
  MENU_ID_UNDO = 110,
  MENU_ID_REDO = 111,
  MENU_ID_CUT = 112,
  MENU_ID_COPY = 113,
  MENU_ID_PASTE = 114,
  MENU_ID_DELETE = 115,
  MENU_ID_SELECT_ALL = 116,
  MENU_ID_FIND = 130,
  MENU_ID_PRINT = 131,
  MENU_ID_VIEW_SOURCE = 132
};

typedef enum { CEF_CUS_SOLID = 0, CEF_CUS_DOT, CEF_CUS_DASH, CEF_CUS_NONE } cef_composition_underline_style_t;

/* ------------------------------------------------------------- structures */

typedef struct _cef_main_args_t {
  /* The arguments as main received them. A helper process finds in them the switches that say what
     it is, so pass them on unaltered to cef_execute_process and cef_initialize. */
  int argc;
  char** argv;
} cef_main_args_t;

/* Zero-fill it, set size, then set what should differ: zeros and empty strings stand for defaults.
   The strings remain the caller's to clear after cef_initialize has returned. */
typedef struct _cef_settings_t {
  /* Must be sizeof(cef_settings_t) as the caller compiled it. It tells the engine which layout it
     is reading, so a size left at zero makes the rest meaningless. */
  size_t size;
  int no_sandbox;
  /* When empty on Linux and Windows, helpers are started from the browser's own executable. That
     is why main has to call cef_execute_process before doing anything else. */
  cef_string_t browser_subprocess_path;
  cef_string_t framework_dir_path;
  cef_string_t main_bundle_path;
  int multi_threaded_message_loop;
  /* With this on, the engine announces work through on_schedule_message_pump_work and the host
     answers by calling cef_do_message_loop_work. It is an alternative to
     multi_threaded_message_loop, not an addition to it. */
  int external_message_pump;
  /* Must be on before a browser can be created windowless; the flag of the same name in
     cef_window_info_t then chooses it for one browser. */
  int windowless_rendering_enabled;
  int command_line_args_disabled;
  /* Empty keeps profile data in memory, so it is gone after exit. A path given here must be
     root_cache_path itself or lie beneath it. */
  cef_string_t cache_path;
  cef_string_t root_cache_path;
  /* Session cookies have no expiry date and normally end with the process. Keeping them needs a
     cache_path to write to. */
  int persist_session_cookies;
  cef_string_t user_agent;
  cef_string_t user_agent_product;
  cef_string_t locale;
  cef_string_t log_file;
  cef_log_severity_t log_severity;
  cef_log_items_t log_items;
  cef_string_t javascript_flags;
  cef_string_t resources_dir_path;
  cef_string_t locales_dir_path;
  int remote_debugging_port;
  int uncaught_exception_stack_size;
  /* Packed as 0xAARRGGBB: opaque black is 0xFF000000, and zero is fully transparent. Forgetting
     the alpha byte of a colour gives transparency, not that colour. */
  cef_color_t background_color;
  cef_string_t accept_language_list;
  cef_string_t cookieable_schemes_list;
  /* With 0 the list adds to the default schemes http, https, ws and wss. With 1 it replaces them,
     so leaving those out would stop cookies on ordinary sites. */
  int cookieable_schemes_exclude_defaults;
  cef_string_t chrome_policy_id;
  int chrome_app_icon_id;
  int disable_signal_handlers;
} cef_settings_t;

/* Options for one browser, passed as it is created and offered again in on_before_popup for a new
   window. As with cef_settings_t, zeros mean defaults and size must be set. */
typedef struct _cef_browser_settings_t {
  size_t size;
  /* Upper limit for on_paint calls of a windowless browser: 30 means one about every 33 ms at
     most. A page that does not change paints less often. */
  int windowless_frame_rate;
  cef_string_t standard_font_family;
  cef_string_t fixed_font_family;
  cef_string_t serif_font_family;
  cef_string_t sans_serif_font_family;
  cef_string_t cursive_font_family;
  cef_string_t fantasy_font_family;
  /* Font sizes of zero leave the engine's own defaults in place. */
  int default_font_size;
  int default_fixed_font_size;
  int minimum_font_size;
  int minimum_logical_font_size;
  cef_string_t default_encoding;
  cef_state_t remote_fonts;
  cef_state_t javascript;
  cef_state_t javascript_close_windows;
  cef_state_t javascript_access_clipboard;
  cef_state_t javascript_dom_paste;
  cef_state_t image_loading;
  cef_state_t image_shrink_standalone_to_fit;
  cef_state_t text_area_resize;
  cef_state_t tab_to_links;
  cef_state_t local_storage;
  cef_state_t databases;
  cef_state_t webgl;
  cef_color_t background_color;
  cef_state_t chrome_status_bubble;
  cef_state_t chrome_zoom_bubble;
} cef_browser_settings_t;

/* Describes where a new browser lives: inside a native window, or off screen with its pictures
   delivered to the render handler. */
typedef struct _cef_window_info_t {
  size_t size;
  uint32_t ex_style;
  cef_string_t window_name;
  uint32_t style;
  cef_rect_t bounds;
  cef_window_handle_t parent_window;
  void* menu;
  /* Makes this browser draw through cef_render_handler_t instead of a window. The client must then
     return a render handler, and the setting of the same name must have been on at start. */
  int windowless_rendering_enabled;
  /* Frames arrive through on_accelerated_paint as texture handles instead of through on_paint as
     pixels, so the render handler has to implement the matching slot. */
  int shared_texture_enabled;
  int external_begin_frame_enabled;
  cef_window_handle_t window;
  cef_runtime_style_t runtime_style;
} cef_window_info_t;

/* Passed to print_to_pdf, which reports the end through its callback. Set size first; lengths are
   in inches. */
typedef struct _cef_pdf_print_settings_t {
  size_t size;
  int landscape;
  int print_background;
  /* A factor, not a percentage: 0.5 prints at half size. Zero or less selects 1.0, so zero-filled
     settings print at full size. */
  double scale;
  /* Paper measures in inches, so A4 is about 8.27 by 11.69. Left at zero, US Letter is used. */
  double paper_width;
  double paper_height;
  int prefer_css_page_size;
  cef_pdf_print_margin_type_t margin_type;
  double margin_top;
  double margin_right;
  double margin_bottom;
  double margin_left;
  /* One-based pages and ranges separated by commas: "1-3,5" prints four pages. Empty prints them
     all. */
  cef_string_t page_ranges;
  int display_header_footer;
  /* The two templates take effect just when display_header_footer is set. */
  cef_string_t header_template;
  cef_string_t footer_template;
  int generate_tagged_pdf;
  int generate_document_outline;
} cef_pdf_print_settings_t;

/* One step of a key press as the host reports it through send_key_event; a full press takes
   several of them with different types. */
typedef struct _cef_key_event_t {
  size_t size;
  cef_key_event_type_t type;
  uint32_t modifiers;
  /* A Windows virtual-key code on other platforms too: Enter is 13 and the A key is 65 whatever
     its case. native_key_code carries the platform's own number. */
  int windows_key_code;
  int native_key_code;
  int is_system_key;
  cef_char16_t character;
  /* The key's character without modifiers other than Shift. With Control+A, character is the
     control code 1 while this one is still 'a', which is what shortcut matching needs. Each holds
     one UTF-16 unit, so an emoji must go through ime_commit_text. */
  cef_char16_t unmodified_character;
  int focus_on_editable_field;
} cef_key_event_t;

/* Position relative to the top left of the view, in device-independent units rather than physical
   pixels. Unlike the key event it has no size member to set. */
typedef struct _cef_mouse_event_t {
  int x;
  int y;
  uint32_t modifiers;
} cef_mouse_event_t;

/* Filled in by get_screen_info, so that the page learns its scale and the room it has. */
typedef struct _cef_screen_info_t {
  size_t size;
  /* Ratio of physical pixels to view units. At 2.0, a view rectangle of 800 by 600 is painted as
     1600 by 1200. */
  float device_scale_factor;
  int depth;
  int depth_per_component;
  int is_monochrome;
  cef_rect_t rect;
  /* The part of rect left over by docks, task bars and the like, so it must not be larger than
     rect. */
  cef_rect_t available_rect;
} cef_screen_info_t;

typedef struct _cef_cookie_t {
  size_t size;
  cef_string_t name;
  cef_string_t value;
  /* A leading dot marks a domain cookie that subdomains get too. Without it the cookie belongs to
     that one host, so keep the dot when copying cookies. */
  cef_string_t domain;
  cef_string_t path;
  int secure;
  int httponly;
  cef_basetime_t creation;
  cef_basetime_t last_access;
  /* When 0, this is a session cookie and expires has no meaning; do not read its zero as a date in
     1601. */
  int has_expires;
  cef_basetime_t expires;
  cef_cookie_same_site_t same_site;
  cef_cookie_priority_t priority;
} cef_cookie_t;

/* The window features a page asked for in window.open. Each number has a flag saying whether it
   was given, so a width of 0 with widthSet at 0 means "not stated", not "zero wide". */
typedef struct _cef_popup_features_t {
  size_t size;
  int x;
  int xSet;
  int y;
  int ySet;
  int width;
  int widthSet;
  int height;
  int heightSet;
  int isPopup;
} cef_popup_features_t;

typedef struct _cef_accelerated_paint_info_common_t {
  size_t size;
  uint64_t timestamp;
  /* Size of the whole texture, which can be larger than the picture because of alignment.
     visible_rect tells which part to show. */
  cef_size_t coded_size;
  cef_rect_t visible_rect;
  cef_rect_t content_rect;
  cef_size_t source_size;
} cef_accelerated_paint_info_common_t;

/* Carries two size members: this one covers the whole structure, while extra.size covers the
   nested part alone. */
typedef struct _cef_accelerated_paint_info_t {
  size_t size;
  /* Usable during on_accelerated_paint; the texture goes back to the engine's pool afterwards.
     Open or copy it inside the call instead of storing the handle. */
  cef_shared_texture_handle_t shared_texture_handle;
  cef_color_type_t format;
  cef_accelerated_paint_info_common_t extra;
} cef_accelerated_paint_info_t;

typedef struct _cef_touch_handle_state_t {
  size_t size;
  int touch_handle_id;
  /* CEF_THS_ bits saying which members changed: 5 is ENABLED + ORIGIN, so read enabled and origin
     and keep earlier values for the others. */
  uint32_t flags;
  int enabled;
  cef_horizontal_alignment_t orientation;
  int mirror_vertical;
  int mirror_horizontal;
  cef_point_t origin;
  float alpha;
} cef_touch_handle_state_t;

/* Picture of a cursor of type CT_CUSTOM. The hotspot is the pixel within the picture that does the
   pointing. */
typedef struct _cef_cursor_info_t {
  cef_point_t hotspot;
  float image_scale_factor;
  /* BGRA pixels from the top left, four bytes each, so 32 by 32 takes 4096 bytes. Copy them during
     the call if the cursor is used later. */
  void* buffer;
  /* The picture's dimensions, not the byte count that size means in other structures here. */
  cef_size_t size;
} cef_cursor_info_t;

/* Styles a stretch of the text being composed; ime_set_composition takes an array of these, with
   ranges counted within that text. */
typedef struct _cef_composition_underline_t {
  size_t size;
  cef_range_t range;
  cef_color_t color;
  cef_color_t background_color;
  int thick;
  cef_composition_underline_style_t style;
} cef_composition_underline_t;

/* ---------------------------------------------------------- reference base */

typedef struct _cef_base_ref_counted_t {
  size_t size; /* size of the structure that embeds this header */
  /* Take an extra reference before passing an object you also want to keep: the call uses up one
     reference, and without the extra one the object may be freed while you still hold its pointer. */
  void (*add_ref)(struct _cef_base_ref_counted_t* self);
  /* Gives up one reference. The pointer must not be used afterwards, even if the result says that
     other holders remain. */
  int (*release)(struct _cef_base_ref_counted_t* self); /* 1 when freed */
  int (*has_one_ref)(struct _cef_base_ref_counted_t* self);
  int (*has_at_least_one_ref)(struct _cef_base_ref_counted_t* self);
} cef_base_ref_counted_t;

/* Not reference counted: valid only during the call that passes it. */
typedef struct _cef_base_scoped_t {
  size_t size;
  void (*del)(struct _cef_base_scoped_t* self);
} cef_base_scoped_t;

/* Declared at file scope because the tables point to one another. In C, a struct tag first met
   inside a parameter list belongs to that prototype alone and would not match the later
   definition. */
struct _cef_browser_t;
struct _cef_browser_host_t;
struct _cef_frame_t;
struct _cef_client_t;
struct _cef_request_t;
struct _cef_response_t;
struct _cef_binary_value_t;
struct _cef_x509certificate_t;
struct _cef_navigation_entry_t;
struct _cef_cookie_visitor_t;
struct _cef_download_image_callback_t;
struct _cef_pdf_print_callback_t;
struct _cef_completion_callback_t;
struct _cef_delete_cookies_callback_t;

/* Objects the browser only passes through, returns as null or releases.
 * They keep just their reference header. */
#define KELVARIN_CEF_OPAQUE_OBJECT(name) \
  typedef struct _##name {               \
    cef_base_ref_counted_t base;         \
  } name

/* Expands to struct _cef_dictionary_value_t holding just base, plus the typedef. That is enough to
   release such an object, while reading any other member fails to compile. */
KELVARIN_CEF_OPAQUE_OBJECT(cef_dictionary_value_t);
KELVARIN_CEF_OPAQUE_OBJECT(cef_request_context_t);
KELVARIN_CEF_OPAQUE_OBJECT(cef_process_message_t);
KELVARIN_CEF_OPAQUE_OBJECT(cef_drag_data_t);
KELVARIN_CEF_OPAQUE_OBJECT(cef_resource_bundle_handler_t);
KELVARIN_CEF_OPAQUE_OBJECT(cef_render_process_handler_t);
KELVARIN_CEF_OPAQUE_OBJECT(cef_request_context_handler_t);
KELVARIN_CEF_OPAQUE_OBJECT(cef_accessibility_handler_t);
KELVARIN_CEF_OPAQUE_OBJECT(cef_resource_handler_t);
KELVARIN_CEF_OPAQUE_OBJECT(cef_response_filter_t);
KELVARIN_CEF_OPAQUE_OBJECT(cef_audio_handler_t);
KELVARIN_CEF_OPAQUE_OBJECT(cef_command_handler_t);
KELVARIN_CEF_OPAQUE_OBJECT(cef_dialog_handler_t);
KELVARIN_CEF_OPAQUE_OBJECT(cef_drag_handler_t);
KELVARIN_CEF_OPAQUE_OBJECT(cef_find_handler_t);
KELVARIN_CEF_OPAQUE_OBJECT(cef_focus_handler_t);
KELVARIN_CEF_OPAQUE_OBJECT(cef_frame_handler_t);
KELVARIN_CEF_OPAQUE_OBJECT(cef_keyboard_handler_t);
KELVARIN_CEF_OPAQUE_OBJECT(cef_print_handler_t);

/* Built on the scoped base, so the rule about releasing arguments does not apply: there is no
   reference count, and the pointer must not be kept after on_register_custom_schemes returns. */
typedef struct _cef_scheme_registrar_t {
  cef_base_scoped_t base;
} cef_scheme_registrar_t;

typedef struct _cef_preference_registrar_t {
  cef_base_scoped_t base;
} cef_preference_registrar_t;

/* ---------------------------------------------------- objects CEF provides */

typedef struct _cef_command_line_t {
  /* The header comes first so that a pointer to the object is also a pointer to its base. Passing
     that to add_ref or release works for any counted table here. */
  cef_base_ref_counted_t base;
  int (*is_valid)(struct _cef_command_line_t* self);
  /* Takes the argument array used outside Windows, with the program as its first element;
     init_from_string takes the single command string of Windows. */
  void (*init_from_argv)(struct _cef_command_line_t* self, int argc, const char* const* argv);
  void (*init_from_string)(struct _cef_command_line_t* self, const cef_string_t* command_line);
  cef_string_userfree_t (*get_command_line_string)(struct _cef_command_line_t* self);
  cef_string_userfree_t (*get_program)(struct _cef_command_line_t* self);
  int (*has_switches)(struct _cef_command_line_t* self);
  /* Names are given without the leading dashes: "load-extension", not "--load-extension". */
  int (*has_switch)(struct _cef_command_line_t* self, const cef_string_t* name);
  /* An absent switch and a switch without a value both give an empty result. Ask has_switch to
     tell the two apart. */
  cef_string_userfree_t (*get_switch_value)(struct _cef_command_line_t* self, const cef_string_t* name);
  void (*append_switch)(struct _cef_command_line_t* self, const cef_string_t* name);
  void (*append_switch_with_value)(struct _cef_command_line_t* self, const cef_string_t* name,
                                   const cef_string_t* value);
  void (*append_argument)(struct _cef_command_line_t* self, const cef_string_t* argument);
} cef_command_line_t;

typedef struct _cef_binary_value_t {
  cef_base_ref_counted_t base;
  size_t (*get_size)(struct _cef_binary_value_t* self);
  /* Copies at most buffer_size bytes starting at data_offset and returns the number copied. Ten
     bytes read through a four-byte buffer at offsets 0, 4 and 8 give 4, 4 and 2. */
  size_t (*get_data)(struct _cef_binary_value_t* self, void* buffer, size_t buffer_size, size_t data_offset);
} cef_binary_value_t;

typedef struct _cef_image_t {
  cef_base_ref_counted_t base;
  int (*is_empty)(struct _cef_image_t* self);
  /* Measured in view units, not pixels. A 16-wide image fetched at scale 2 can be 32 pixels wide,
     so size buffers from the pixel_width and pixel_height that get_as_bitmap reports. */
  size_t (*get_width)(struct _cef_image_t* self);
  size_t (*get_height)(struct _cef_image_t* self);
  /* Pixels of the representation closest to scale_factor, converted. */
  cef_binary_value_t* (*get_as_bitmap)(struct _cef_image_t* self, float scale_factor, cef_color_type_t color_type,
                                       cef_alpha_type_t alpha_type, int* pixel_width, int* pixel_height);
} cef_image_t;

/* Lets a slot answer later: it says that it will decide, keeps the callback, then calls cont or
   cancel once and releases it. */
typedef struct _cef_callback_t {
  cef_base_ref_counted_t base;
  void (*cont)(struct _cef_callback_t* self);
  void (*cancel)(struct _cef_callback_t* self);
} cef_callback_t;

/* Answer for get_auth_credentials when that slot returned 1. Until one of the two methods is
   called, the request waits. */
typedef struct _cef_auth_callback_t {
  cef_base_ref_counted_t base;
  void (*cont)(struct _cef_auth_callback_t* self, const cef_string_t* username, const cef_string_t* password);
  void (*cancel)(struct _cef_auth_callback_t* self);
} cef_auth_callback_t;

typedef struct _cef_media_access_callback_t {
  cef_base_ref_counted_t base;
  /* Takes CEF_MEDIA_PERMISSION_ bits: microphone and camera together are 1 + 2 = 3, and 0 allows
     nothing. */
  void (*cont)(struct _cef_media_access_callback_t* self, uint32_t allowed_permissions);
  void (*cancel)(struct _cef_media_access_callback_t* self);
} cef_media_access_callback_t;

typedef struct _cef_permission_prompt_callback_t {
  cef_base_ref_counted_t base;
  /* The one way to answer, with no separate cancel: refusing means passing DENY or DISMISS. */
  void (*cont)(struct _cef_permission_prompt_callback_t* self, cef_permission_request_result_t result);
} cef_permission_prompt_callback_t;

typedef struct _cef_before_download_callback_t {
  cef_base_ref_counted_t base;
  /* The path must include the file name. Left empty, the suggested name in the temporary folder is
     used. */
  void (*cont)(struct _cef_before_download_callback_t* self, const cef_string_t* download_path, int show_dialog);
} cef_before_download_callback_t;

/* Controls a running download. on_download_updated delivers it, and a kept reference allows
   pausing or cancelling between updates. */
typedef struct _cef_download_item_callback_t {
  cef_base_ref_counted_t base;
  void (*cancel)(struct _cef_download_item_callback_t* self);
  void (*pause)(struct _cef_download_item_callback_t* self);
  void (*resume)(struct _cef_download_item_callback_t* self);
} cef_download_item_callback_t;

typedef struct _cef_select_client_certificate_callback_t {
  cef_base_ref_counted_t base;
  /* Null goes on without a certificate, which the server may then refuse. */
  void (*select)(struct _cef_select_client_certificate_callback_t* self, struct _cef_x509certificate_t* cert);
} cef_select_client_certificate_callback_t;

typedef struct _cef_unresponsive_process_callback_t {
  cef_base_ref_counted_t base;
  /* Restarts the time limit, so the unresponsive report can come again if the page stays stuck. */
  void (*wait)(struct _cef_unresponsive_process_callback_t* self);
  void (*terminate)(struct _cef_unresponsive_process_callback_t* self);
} cef_unresponsive_process_callback_t;

/* Finishes a menu the browser shows itself after run_context_menu returned 1: cont with the chosen
   id, or cancel when the menu was closed without a choice. */
typedef struct _cef_run_context_menu_callback_t {
  cef_base_ref_counted_t base;
  void (*cont)(struct _cef_run_context_menu_callback_t* self, int command_id, cef_event_flags_t event_flags);
  void (*cancel)(struct _cef_run_context_menu_callback_t* self);
} cef_run_context_menu_callback_t;

typedef struct _cef_run_quick_menu_callback_t {
  cef_base_ref_counted_t base;
  void (*cont)(struct _cef_run_quick_menu_callback_t* self, int command_id, cef_event_flags_t event_flags);
  void (*cancel)(struct _cef_run_quick_menu_callback_t* self);
} cef_run_quick_menu_callback_t;

typedef struct _cef_download_item_t {
  cef_base_ref_counted_t base;
  /* Check this before the getters. The item is meant for the duration of the slot that passes it,
     so copy out what is needed. */
  int (*is_valid)(struct _cef_download_item_t* self);
  cef_string_userfree_t (*get_url)(struct _cef_download_item_t* self);
  /* The address before redirects, while get_url gives the one the data finally comes from. */
  cef_string_userfree_t (*get_original_url)(struct _cef_download_item_t* self);
  cef_string_userfree_t (*get_suggested_file_name)(struct _cef_download_item_t* self);
  cef_string_userfree_t (*get_mime_type)(struct _cef_download_item_t* self);
} cef_download_item_t;

typedef struct _cef_menu_model_t {
  cef_base_ref_counted_t base;
  /* Emptying the model in on_before_context_menu prevents the default menu from showing. */
  int (*clear)(struct _cef_menu_model_t* self);
  size_t (*get_count)(struct _cef_menu_model_t* self);
} cef_menu_model_t;

typedef struct _cef_context_menu_params_t {
  cef_base_ref_counted_t base;
  int (*get_xcoord)(struct _cef_context_menu_params_t* self);
  int (*get_ycoord)(struct _cef_context_menu_params_t* self);
  /* Empty when the click was not on a link, just as the selection text is empty when nothing is
     selected. The menu can be chosen by testing these results. */
  cef_string_userfree_t (*get_link_url)(struct _cef_context_menu_params_t* self);
  cef_string_userfree_t (*get_source_url)(struct _cef_context_menu_params_t* self);
  cef_string_userfree_t (*get_page_url)(struct _cef_context_menu_params_t* self);
  cef_string_userfree_t (*get_frame_url)(struct _cef_context_menu_params_t* self);
  cef_context_menu_media_type_t (*get_media_type)(struct _cef_context_menu_params_t* self);
  cef_string_userfree_t (*get_selection_text)(struct _cef_context_menu_params_t* self);
  int (*is_editable)(struct _cef_context_menu_params_t* self);
} cef_context_menu_params_t;

typedef struct _cef_request_t {
  cef_base_ref_counted_t base;
  /* When this gives 1 the request cannot be changed, so set headers in on_before_resource_load,
     where it is still open to changes. */
  int (*is_read_only)(struct _cef_request_t* self);
  cef_string_userfree_t (*get_url)(struct _cef_request_t* self);
  cef_string_userfree_t (*get_method)(struct _cef_request_t* self);
  cef_string_userfree_t (*get_referrer_url)(struct _cef_request_t* self);
  cef_string_userfree_t (*get_header_by_name)(struct _cef_request_t* self, const cef_string_t* name);
  /* With overwrite 0, a header that already exists keeps its value; with 1 the new value replaces
     it. */
  void (*set_header_by_name)(struct _cef_request_t* self, const cef_string_t* name, const cef_string_t* value,
                             int overwrite);
  cef_resource_type_t (*get_resource_type)(struct _cef_request_t* self);
  cef_transition_type_t (*get_transition_type)(struct _cef_request_t* self);
  /* The same number through the slots for one request, which makes it the key for state kept
     between them. Zero means that none was assigned. */
  uint64_t (*get_identifier)(struct _cef_request_t* self);
} cef_request_t;

typedef struct _cef_response_t {
  cef_base_ref_counted_t base;
  int (*get_status)(struct _cef_response_t* self);
  cef_string_userfree_t (*get_mime_type)(struct _cef_response_t* self);
  cef_string_userfree_t (*get_header_by_name)(struct _cef_response_t* self, const cef_string_t* name);
  cef_string_userfree_t (*get_url)(struct _cef_response_t* self);
} cef_response_t;

typedef struct _cef_x509cert_principal_t {
  cef_base_ref_counted_t base;
  cef_string_userfree_t (*get_display_name)(struct _cef_x509cert_principal_t* self);
  cef_string_userfree_t (*get_common_name)(struct _cef_x509cert_principal_t* self);
  /* The caller allocates the list, this call appends to it, and the caller frees it; nothing is
     handed over. */
  void (*get_organization_names)(struct _cef_x509cert_principal_t* self, cef_string_list_t names);
} cef_x509cert_principal_t;

typedef struct _cef_x509certificate_t {
  cef_base_ref_counted_t base;
  cef_x509cert_principal_t* (*get_subject)(struct _cef_x509certificate_t* self);
  cef_x509cert_principal_t* (*get_issuer)(struct _cef_x509certificate_t* self);
  cef_binary_value_t* (*get_serial_number)(struct _cef_x509certificate_t* self);
  /* Comparable directly with the expiry below, as both count microseconds from 1601. */
  cef_basetime_t (*get_valid_start)(struct _cef_x509certificate_t* self);
  cef_basetime_t (*get_valid_expiry)(struct _cef_x509certificate_t* self);
  /* The whole certificate in DER form. The returned object is the caller's to release once its
     bytes have been read with get_data. */
  cef_binary_value_t* (*get_derencoded)(struct _cef_x509certificate_t* self);
  /* Zero means that there is no issuer chain, as with a self-signed certificate. */
  size_t (*get_issuer_chain_size)(struct _cef_x509certificate_t* self);
} cef_x509certificate_t;

typedef struct _cef_sslstatus_t {
  cef_base_ref_counted_t base;
  int (*is_secure_connection)(struct _cef_sslstatus_t* self);
  /* Bits, including the informative ones. Mask for the error bits instead of treating nonzero as a
     failure. */
  cef_cert_status_t (*get_cert_status)(struct _cef_sslstatus_t* self);
  cef_ssl_version_t (*get_sslversion)(struct _cef_sslstatus_t* self);
  cef_ssl_content_status_t (*get_content_status)(struct _cef_sslstatus_t* self);
  cef_x509certificate_t* (*get_x509_certificate)(struct _cef_sslstatus_t* self);
} cef_sslstatus_t;

/* The certificate facts handed to a certificate-error slot. */
typedef struct _cef_sslinfo_t {
  cef_base_ref_counted_t base;
  cef_cert_status_t (*get_cert_status)(struct _cef_sslinfo_t* self);
  cef_x509certificate_t* (*get_x509_certificate)(struct _cef_sslinfo_t* self);
} cef_sslinfo_t;

typedef struct _cef_navigation_entry_t {
  cef_base_ref_counted_t base;
  int (*is_valid)(struct _cef_navigation_entry_t* self);
  cef_string_userfree_t (*get_url)(struct _cef_navigation_entry_t* self);
  cef_string_userfree_t (*get_title)(struct _cef_navigation_entry_t* self);
  int (*get_http_status_code)(struct _cef_navigation_entry_t* self);
  /* Starts a chain of owned objects: the status, then its certificate, then a principal. Each is a
     separate reference to release. */
  cef_sslstatus_t* (*get_sslstatus)(struct _cef_navigation_entry_t* self);
} cef_navigation_entry_t;

typedef struct _cef_cookie_manager_t {
  cef_base_ref_counted_t base;
  /* Calls the visitor for each cookie sent to `url`, later, on the UI
   * thread; 0 when the visit cannot start. */
  int (*visit_url_cookies)(struct _cef_cookie_manager_t* self, const cef_string_t* url, int include_http_only,
                           struct _cef_cookie_visitor_t* visitor);
  /* Null url and cookie_name delete every cookie. */
  int (*delete_cookies)(struct _cef_cookie_manager_t* self, const cef_string_t* url, const cef_string_t* cookie_name,
                        struct _cef_delete_cookies_callback_t* callback);
  /* Cookies reach the disk with a delay, so flush before an exit that must not lose them. The
     callback tells when the write is done. */
  int (*flush_store)(struct _cef_cookie_manager_t* self, struct _cef_completion_callback_t* callback);
} cef_cookie_manager_t;

typedef struct _cef_frame_t {
  cef_base_ref_counted_t base;
  /* A kept frame can lose its document or be replaced by a navigation, so test this before using a
     stored pointer. */
  int (*is_valid)(struct _cef_frame_t* self);
  void (*undo)(struct _cef_frame_t* self);
  void (*redo)(struct _cef_frame_t* self);
  void (*cut)(struct _cef_frame_t* self);
  void (*copy)(struct _cef_frame_t* self);
  void (*paste)(struct _cef_frame_t* self);
  /* Deletes the selection. It is spelt del because delete is a keyword in C++. */
  void (*del)(struct _cef_frame_t* self);
  void (*select_all)(struct _cef_frame_t* self);
  void (*load_url)(struct _cef_frame_t* self, const cef_string_t* url);
  /* Sends the code off and returns nothing, so a result has to come back some other way.
     script_url and start_line just label the script in error messages. */
  void (*execute_java_script)(struct _cef_frame_t* self, const cef_string_t* code, const cef_string_t* script_url,
                              int start_line);
  int (*is_main)(struct _cef_frame_t* self);
  cef_string_userfree_t (*get_url)(struct _cef_frame_t* self);
  struct _cef_browser_t* (*get_browser)(struct _cef_frame_t* self);
} cef_frame_t;

typedef struct _cef_browser_host_t {
  cef_base_ref_counted_t base;
  struct _cef_browser_t* (*get_browser)(struct _cef_browser_host_t* self);
  /* With 0 the page may show its leave-page question and the close can still be refused; with 1 it
     goes ahead without asking. The end is reported in on_before_close, not by this call returning. */
  void (*close_browser)(struct _cef_browser_host_t* self, int force_close);
  void (*set_focus)(struct _cef_browser_host_t* self, int focus);
  double (*get_zoom_level)(struct _cef_browser_host_t* self);
  /* A logarithmic step, not a percentage: the factor is 1.2 to the power of the level. 0 is 100 %,
     1 is 120 %, 2 is 144 % and -1 is about 83 %. */
  void (*set_zoom_level)(struct _cef_browser_host_t* self, double zoom_level);
  /* The result comes through the callback. A max_image_size of 0 sets no limit, and is_favicon
     keeps cookies out of the request. */
  void (*download_image)(struct _cef_browser_host_t* self, const cef_string_t* image_url, int is_favicon,
                         uint32_t max_image_size, int bypass_cache, struct _cef_download_image_callback_t* callback);
  void (*print_to_pdf)(struct _cef_browser_host_t* self, const cef_string_t* path,
                       const cef_pdf_print_settings_t* settings, struct _cef_pdf_print_callback_t* callback);
  /* A message_id of 0 lets the engine number the call. The result is the number used, or 0 when
     the method could not be sent. */
  int (*execute_dev_tools_method)(struct _cef_browser_host_t* self, int message_id, const cef_string_t* method,
                                  cef_dictionary_value_t* params);
  /* Carries no size: the engine asks get_view_rect for it. Update what that slot returns before
     calling this, or the old size is laid out again. */
  void (*was_resized)(struct _cef_browser_host_t* self);
  /* A hidden windowless browser stops painting, so show it again before waiting for a frame. */
  void (*was_hidden)(struct _cef_browser_host_t* self, int hidden);
  /* Makes the engine ask get_screen_info again, for instance after a move to a screen with a
     different scale. */
  void (*notify_screen_info_changed)(struct _cef_browser_host_t* self);
  void (*invalidate)(struct _cef_browser_host_t* self, cef_paint_element_type_t type);
  void (*send_key_event)(struct _cef_browser_host_t* self, const cef_key_event_t* event);
  /* A click takes two calls with the same position and click_count: one with mouse_up 0, one with
     1. A double click repeats the pair with click_count 2. */
  void (*send_mouse_click_event)(struct _cef_browser_host_t* self, const cef_mouse_event_t* event,
                                 cef_mouse_button_type_t type, int mouse_up, int click_count);
  /* Set mouse_leave to 1 when the pointer leaves the view, or the page keeps its last hover state. */
  void (*send_mouse_move_event)(struct _cef_browser_host_t* self, const cef_mouse_event_t* event, int mouse_leave);
  void (*send_mouse_wheel_event)(struct _cef_browser_host_t* self, const cef_mouse_event_t* event, int delta_x,
                                 int delta_y);
  /* Replaces the text being composed on each call. Composition then ends with a commit, a finish
     or a cancel. */
  void (*ime_set_composition)(struct _cef_browser_host_t* self, const cef_string_t* text, size_t underlines_count,
                              cef_composition_underline_t const* underlines, const cef_range_t* replacement_range,
                              const cef_range_t* selection_range);
  void (*ime_commit_text)(struct _cef_browser_host_t* self, const cef_string_t* text,
                          const cef_range_t* replacement_range, int relative_cursor_pos);
  /* Keeps the composed text as it stands, whereas ime_cancel_composition below throws it away. */
  void (*ime_finish_composing_text)(struct _cef_browser_host_t* self, int keep_selection);
  void (*ime_cancel_composition)(struct _cef_browser_host_t* self);
  cef_navigation_entry_t* (*get_visible_navigation_entry)(struct _cef_browser_host_t* self);
} cef_browser_host_t;

typedef struct _cef_browser_t {
  cef_base_ref_counted_t base;
  int (*is_valid)(struct _cef_browser_t* self);
  /* Returns a new reference on each call, so release it even when it serves for a single method
     call. */
  cef_browser_host_t* (*get_host)(struct _cef_browser_t* self);
  int (*can_go_back)(struct _cef_browser_t* self);
  void (*go_back)(struct _cef_browser_t* self);
  int (*can_go_forward)(struct _cef_browser_t* self);
  void (*go_forward)(struct _cef_browser_t* self);
  int (*is_loading)(struct _cef_browser_t* self);
  void (*reload)(struct _cef_browser_t* self);
  void (*stop_load)(struct _cef_browser_t* self);
  /* Use this number as the key for per-browser state instead of the pointer, since tables for the
     same browser need not be the same object. */
  int (*get_identifier)(struct _cef_browser_t* self);
  cef_frame_t* (*get_main_frame)(struct _cef_browser_t* self);
  /* Can be null when no frame has the focus; edit commands should check that before using it. */
  cef_frame_t* (*get_focused_frame)(struct _cef_browser_t* self);
} cef_browser_t;

/* ------------------------------------------- tables the browser implements */

typedef struct _cef_completion_callback_t {
  /* From here on the browser fills in the tables and the engine calls them. Set base.size to the
     size of the whole table; in CEF a slot left null means the default behaviour. */
  cef_base_ref_counted_t base;
  void (*on_complete)(struct _cef_completion_callback_t* self);
} cef_completion_callback_t;

typedef struct _cef_delete_cookies_callback_t {
  cef_base_ref_counted_t base;
  void (*on_complete)(struct _cef_delete_cookies_callback_t* self, int num_deleted);
} cef_delete_cookies_callback_t;

/* count runs from 0 to total - 1, so the last cookie is the one where count + 1 equals total. With
   no cookies visit is not called at all, and the release of the visitor is the sign that it has
   ended. */
typedef struct _cef_cookie_visitor_t {
  cef_base_ref_counted_t base;
  /* Return 0 to stop visiting; set *delete_cookie to delete this cookie. */
  int (*visit)(struct _cef_cookie_visitor_t* self, const cef_cookie_t* cookie, int count, int total,
               int* delete_cookie);
} cef_cookie_visitor_t;

typedef struct _cef_download_image_callback_t {
  cef_base_ref_counted_t base;
  /* image can be null when the download failed, so check it first. When present, it carries a
     reference to release. */
  void (*on_download_image_finished)(struct _cef_download_image_callback_t* self, const cef_string_t* image_url,
                                     int http_status_code, cef_image_t* image);
} cef_download_image_callback_t;

typedef struct _cef_pdf_print_callback_t {
  cef_base_ref_counted_t base;
  void (*on_pdf_print_finished)(struct _cef_pdf_print_callback_t* self, const cef_string_t* path, int ok);
} cef_pdf_print_callback_t;

typedef struct _cef_cookie_access_filter_t {
  cef_base_ref_counted_t base;
  /* Return 1 to send the cookie and 0 to withhold it. The cookie is lent for the call, while
     browser, frame and request are references to release. */
  int (*can_send_cookie)(struct _cef_cookie_access_filter_t* self, cef_browser_t* browser, cef_frame_t* frame,
                         cef_request_t* request, const cef_cookie_t* cookie);
  int (*can_save_cookie)(struct _cef_cookie_access_filter_t* self, cef_browser_t* browser, cef_frame_t* frame,
                         cef_request_t* request, cef_response_t* response, const cef_cookie_t* cookie);
} cef_cookie_access_filter_t;

typedef struct _cef_resource_request_handler_t {
  cef_base_ref_counted_t base;
  /* A null result puts no filter on cookies for this request. */
  cef_cookie_access_filter_t* (*get_cookie_access_filter)(struct _cef_resource_request_handler_t* self,
                                                          cef_browser_t* browser, cef_frame_t* frame,
                                                          cef_request_t* request);
  /* Answer at once with RV_CONTINUE or RV_CANCEL, or return RV_CONTINUE_ASYNC and keep the
     callback. An immediate answer still leaves the callback reference to be released. */
  cef_return_value_t (*on_before_resource_load)(struct _cef_resource_request_handler_t* self, cef_browser_t* browser,
                                                cef_frame_t* frame, cef_request_t* request, cef_callback_t* callback);
  cef_resource_handler_t* (*get_resource_handler)(struct _cef_resource_request_handler_t* self, cef_browser_t* browser,
                                                  cef_frame_t* frame, cef_request_t* request);
  /* new_url is both input and output: it holds the redirect target and may be changed to send the
     request elsewhere. */
  void (*on_resource_redirect)(struct _cef_resource_request_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                               cef_request_t* request, cef_response_t* response, cef_string_t* new_url);
  /* Return 0 to accept the response. Returning 1 starts the request again with any changes made to
     it, so a condition that stays true would loop. */
  int (*on_resource_response)(struct _cef_resource_request_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                              cef_request_t* request, cef_response_t* response);
  cef_response_filter_t* (*get_resource_response_filter)(struct _cef_resource_request_handler_t* self,
                                                         cef_browser_t* browser, cef_frame_t* frame,
                                                         cef_request_t* request, cef_response_t* response);
  void (*on_resource_load_complete)(struct _cef_resource_request_handler_t* self, cef_browser_t* browser,
                                    cef_frame_t* frame, cef_request_t* request, cef_response_t* response,
                                    cef_urlrequest_status_t status, int64_t received_content_length);
  /* For schemes the engine does not handle, such as mailto. Setting *allow_os_execution to 1
     passes the address to the operating system. */
  void (*on_protocol_execution)(struct _cef_resource_request_handler_t* self, cef_browser_t* browser,
                                cef_frame_t* frame, cef_request_t* request, int* allow_os_execution);
} cef_resource_request_handler_t;

typedef struct _cef_request_handler_t {
  cef_base_ref_counted_t base;
  /* Return 1 to cancel the navigation and 0 to let it go on, the reverse of the cookie filter's
     meaning. It also runs for sub-frames, so check is_main where that matters. */
  int (*on_before_browse)(struct _cef_request_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                          cef_request_t* request, int user_gesture, int is_redirect);
  int (*on_open_urlfrom_tab)(struct _cef_request_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                             const cef_string_t* target_url, cef_window_open_disposition_t target_disposition,
                             int user_gesture);
  /* The returned handler is a reference the engine takes, so add one if the browser keeps its own.
     Null leaves the request to default handling. */
  cef_resource_request_handler_t* (*get_resource_request_handler)(
      struct _cef_request_handler_t* self, cef_browser_t* browser, cef_frame_t* frame, cef_request_t* request,
      int is_navigation, int is_download, const cef_string_t* request_initiator, int* disable_default_handling);
  /* Return 1 when the callback will answer, now or later; 0 cancels the request. is_proxy tells
     whether the proxy or the site is asking. */
  int (*get_auth_credentials)(struct _cef_request_handler_t* self, cef_browser_t* browser,
                              const cef_string_t* origin_url, int is_proxy, const cef_string_t* host, int port,
                              const cef_string_t* realm, const cef_string_t* scheme, cef_auth_callback_t* callback);
  /* Return 0 to reject the certificate. After returning 1, the load waits until the callback's
     cont accepts it or cancel refuses it. */
  int (*on_certificate_error)(struct _cef_request_handler_t* self, cef_browser_t* browser, cef_errorcode_t cert_error,
                              const cef_string_t* request_url, cef_sslinfo_t* ssl_info, cef_callback_t* callback);
  int (*on_select_client_certificate)(struct _cef_request_handler_t* self, cef_browser_t* browser, int is_proxy,
                                      const cef_string_t* host, int port, size_t certificates_count,
                                      cef_x509certificate_t* const* certificates,
                                      cef_select_client_certificate_callback_t* callback);
  void (*on_render_view_ready)(struct _cef_request_handler_t* self, cef_browser_t* browser);
  /* Return 1 to decide through the callback. The page may recover by itself in the meantime, which
     on_render_process_responsive reports, so a question on screen should then be withdrawn. */
  int (*on_render_process_unresponsive)(struct _cef_request_handler_t* self, cef_browser_t* browser,
                                        cef_unresponsive_process_callback_t* callback);
  void (*on_render_process_responsive)(struct _cef_request_handler_t* self, cef_browser_t* browser);
  /* The browser object outlives its page process; a reload starts a new one. Release browser as
     usual, while error_string is valid for the call alone. */
  void (*on_render_process_terminated)(struct _cef_request_handler_t* self, cef_browser_t* browser,
                                       cef_termination_status_t status, int error_code,
                                       const cef_string_t* error_string);
  void (*on_document_available_in_main_frame)(struct _cef_request_handler_t* self, cef_browser_t* browser);
} cef_request_handler_t;

/* Supplies geometry to a windowless browser and receives its pictures. The engine asks for the
   rectangle and scale first and then paints to match. */
typedef struct _cef_render_handler_t {
  cef_base_ref_counted_t base;
  cef_accessibility_handler_t* (*get_accessibility_handler)(struct _cef_render_handler_t* self);
  int (*get_root_screen_rect)(struct _cef_render_handler_t* self, cef_browser_t* browser, cef_rect_t* rect);
  /* Has no result for "unknown", so give a rectangle of at least 1 by 1 even before the real size
     is known. */
  void (*get_view_rect)(struct _cef_render_handler_t* self, cef_browser_t* browser, cef_rect_t* rect);
  /* Turns a point in the view into screen coordinates. Return 1 once both outputs are set, or 0
     when it cannot be done. */
  int (*get_screen_point)(struct _cef_render_handler_t* self, cef_browser_t* browser, int view_x, int view_y,
                          int* screen_x, int* screen_y);
  int (*get_screen_info)(struct _cef_render_handler_t* self, cef_browser_t* browser, cef_screen_info_t* screen_info);
  /* A drop-down goes through show 1, then on_popup_size, then paints of type PET_POPUP, then show
     0, after which its area must be drawn from the page picture again. */
  void (*on_popup_show)(struct _cef_render_handler_t* self, cef_browser_t* browser, int show);
  void (*on_popup_size)(struct _cef_render_handler_t* self, cef_browser_t* browser, const cef_rect_t* rect);
  /* The buffer holds the whole picture, not just the dirty parts: width * height * 4 bytes of
     BGRA, so 800 by 600 is 1,920,000. The sizes are physical pixels, and the buffer must be copied
     before returning. */
  void (*on_paint)(struct _cef_render_handler_t* self, cef_browser_t* browser, cef_paint_element_type_t type,
                   size_t dirty_rects_count, const cef_rect_t* dirty_rects, const void* buffer, int width, int height);
  void (*on_accelerated_paint)(struct _cef_render_handler_t* self, cef_browser_t* browser,
                               cef_paint_element_type_t type, size_t dirty_rects_count, const cef_rect_t* dirty_rects,
                               const cef_accelerated_paint_info_t* info);
  void (*get_touch_handle_size)(struct _cef_render_handler_t* self, cef_browser_t* browser,
                                cef_horizontal_alignment_t orientation, cef_size_t* size);
  void (*on_touch_handle_state_changed)(struct _cef_render_handler_t* self, cef_browser_t* browser,
                                        const cef_touch_handle_state_t* state);
  /* Return 0 to refuse the drag. drag_data is a reference to release in either case. */
  int (*start_dragging)(struct _cef_render_handler_t* self, cef_browser_t* browser, cef_drag_data_t* drag_data,
                        cef_drag_operations_mask_t allowed_ops, int x, int y);
  void (*update_drag_cursor)(struct _cef_render_handler_t* self, cef_browser_t* browser,
                             cef_drag_operations_mask_t operation);
  void (*on_scroll_offset_changed)(struct _cef_render_handler_t* self, cef_browser_t* browser, double x, double y);
  /* Gives one rectangle per composed character, in view coordinates, so that an input method can
     put its candidate window beside the text. */
  void (*on_ime_composition_range_changed)(struct _cef_render_handler_t* self, cef_browser_t* browser,
                                           const cef_range_t* selected_range, size_t character_bounds_count,
                                           const cef_rect_t* character_bounds);
  void (*on_text_selection_changed)(struct _cef_render_handler_t* self, cef_browser_t* browser,
                                    const cef_string_t* selected_text, const cef_range_t* selected_range);
  void (*on_virtual_keyboard_requested)(struct _cef_render_handler_t* self, cef_browser_t* browser,
                                        cef_text_input_mode_t input_mode);
} cef_render_handler_t;

/* on_loading_state_change speaks for the whole browser, the other three slots for single frames.
   Check is_main before treating a frame's end or error as the page's. */
typedef struct _cef_load_handler_t {
  cef_base_ref_counted_t base;
  void (*on_loading_state_change)(struct _cef_load_handler_t* self, cef_browser_t* browser, int is_loading,
                                  int can_go_back, int can_go_forward);
  void (*on_load_start)(struct _cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                        cef_transition_type_t transition_type);
  void (*on_load_end)(struct _cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                      int http_status_code);
  /* ERR_ABORTED also lands here after a stop or a new navigation, so an error page should not be
     shown for it. */
  void (*on_load_error)(struct _cef_load_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                        cef_errorcode_t error_code, const cef_string_t* error_text, const cef_string_t* failed_url);
} cef_load_handler_t;

typedef struct _cef_display_handler_t {
  cef_base_ref_counted_t base;
  /* Comes for sub-frames as well, so an address bar must ignore frames that are not the main one. */
  void (*on_address_change)(struct _cef_display_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                            const cef_string_t* url);
  void (*on_title_change)(struct _cef_display_handler_t* self, cef_browser_t* browser, const cef_string_t* title);
  /* icon_urls is owned by the caller: read it, never free it. */
  void (*on_favicon_urlchange)(struct _cef_display_handler_t* self, cef_browser_t* browser,
                               cef_string_list_t icon_urls);
  void (*on_fullscreen_mode_change)(struct _cef_display_handler_t* self, cef_browser_t* browser, int fullscreen);
  /* text can be changed in place. Return 1 when the browser shows the tooltip itself, 0 for the
     engine's own handling. */
  int (*on_tooltip)(struct _cef_display_handler_t* self, cef_browser_t* browser, cef_string_t* text);
  void (*on_status_message)(struct _cef_display_handler_t* self, cef_browser_t* browser, const cef_string_t* value);
  int (*on_console_message)(struct _cef_display_handler_t* self, cef_browser_t* browser, cef_log_severity_t level,
                            const cef_string_t* message, const cef_string_t* source, int line);
  int (*on_auto_resize)(struct _cef_display_handler_t* self, cef_browser_t* browser, const cef_size_t* new_size);
  /* progress runs from 0.0 to 1.0, so multiply by 100 for a percentage. */
  void (*on_loading_progress_change)(struct _cef_display_handler_t* self, cef_browser_t* browser, double progress);
  /* Return 1 when the browser sets the cursor itself. custom_cursor_info is filled in just for
     CT_CUSTOM. */
  int (*on_cursor_change)(struct _cef_display_handler_t* self, cef_browser_t* browser, cef_cursor_handle_t cursor,
                          cef_cursor_type_t type, const cef_cursor_info_t* custom_cursor_info);
  void (*on_media_access_change)(struct _cef_display_handler_t* self, cef_browser_t* browser, int has_video_access,
                                 int has_audio_access);
  int (*on_contents_bounds_change)(struct _cef_display_handler_t* self, cef_browser_t* browser,
                                   const cef_rect_t* new_bounds);
  int (*get_root_window_screen_rect)(struct _cef_display_handler_t* self, cef_browser_t* browser, cef_rect_t* rect);
} cef_display_handler_t;

typedef struct _cef_life_span_handler_t {
  cef_base_ref_counted_t base;
  /* Return 1 to stop CEF from creating the pop-up. */
  int (*on_before_popup)(struct _cef_life_span_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                         int popup_id, const cef_string_t* target_url, const cef_string_t* target_frame_name,
                         cef_window_open_disposition_t target_disposition, int user_gesture,
                         const cef_popup_features_t* popup_features, cef_window_info_t* window_info,
                         struct _cef_client_t** client, cef_browser_settings_t* settings,
                         cef_dictionary_value_t** extra_info, int* no_javascript_access);
  /* Follows on_before_popup when the window was not created after all. popup_id is the number
     given there, so state kept for it can be dropped. */
  void (*on_before_popup_aborted)(struct _cef_life_span_handler_t* self, cef_browser_t* browser, int popup_id);
  void (*on_before_dev_tools_popup)(struct _cef_life_span_handler_t* self, cef_browser_t* browser,
                                    cef_window_info_t* window_info, struct _cef_client_t** client,
                                    cef_browser_settings_t* settings, cef_dictionary_value_t** extra_info,
                                    int* use_default_window);
  /* First sign that the browser is usable, and the place to store a reference to it. */
  void (*on_after_created)(struct _cef_life_span_handler_t* self, cef_browser_t* browser);
  /* Return 0 for the normal close; 1 tells the engine that the browser handles the closing of its
     window itself. */
  int (*do_close)(struct _cef_life_span_handler_t* self, cef_browser_t* browser);
  /* The last notice for this browser. Stored references must be released here, as the object must
     not be used afterwards and cef_shutdown expects them gone. */
  void (*on_before_close)(struct _cef_life_span_handler_t* self, cef_browser_t* browser);
} cef_life_span_handler_t;

typedef struct _cef_download_handler_t {
  cef_base_ref_counted_t base;
  /* Comes before on_before_download; returning 0 stops the download there. */
  int (*can_download)(struct _cef_download_handler_t* self, cef_browser_t* browser, const cef_string_t* url,
                      const cef_string_t* request_method);
  /* Return 1 when the download is handled here (CEF writes nothing). */
  int (*on_before_download)(struct _cef_download_handler_t* self, cef_browser_t* browser,
                            cef_download_item_t* download_item, const cef_string_t* suggested_name,
                            cef_before_download_callback_t* callback);
  /* Called repeatedly for one download. Each call brings new references to the item and the
     callback, and both must be released each time. */
  void (*on_download_updated)(struct _cef_download_handler_t* self, cef_browser_t* browser,
                              cef_download_item_t* download_item, cef_download_item_callback_t* callback);
} cef_download_handler_t;

typedef struct _cef_jsdialog_callback_t {
  cef_base_ref_counted_t base;
  /* success is 1 for OK and 0 for Cancel. user_input matters for prompts; pass the text typed
     there. */
  void (*cont)(struct _cef_jsdialog_callback_t* self, int success, const cef_string_t* user_input);
} cef_jsdialog_callback_t;

typedef struct _cef_jsdialog_handler_t {
  cef_base_ref_counted_t base;
  /* Return 1 to show a dialog and answer through the callback; the page's script waits until then.
     To drop the message silently, set *suppress_message to 1 and return 0. */
  int (*on_jsdialog)(struct _cef_jsdialog_handler_t* self, cef_browser_t* browser, const cef_string_t* origin_url,
                     cef_jsdialog_type_t dialog_type, const cef_string_t* message_text,
                     const cef_string_t* default_prompt_text, cef_jsdialog_callback_t* callback, int* suppress_message);
  /* Here the callback's success means leaving the page: 1 goes on with the navigation or close, 0
     stays. is_reload lets the question be worded to suit. */
  int (*on_before_unload_dialog)(struct _cef_jsdialog_handler_t* self, cef_browser_t* browser,
                                 const cef_string_t* message_text, int is_reload, cef_jsdialog_callback_t* callback);
  /* Pending dialogs no longer matter, for instance after a navigation: close them and release the
     callbacks without waiting for an answer. */
  void (*on_reset_dialog_state)(struct _cef_jsdialog_handler_t* self, cef_browser_t* browser);
  void (*on_dialog_closed)(struct _cef_jsdialog_handler_t* self, cef_browser_t* browser);
} cef_jsdialog_handler_t;

typedef struct _cef_permission_handler_t {
  cef_base_ref_counted_t base;
  /* requested_permissions holds CEF_MEDIA_PERMISSION_ bits. Return 1 when the callback will
     answer, with no more bits than were asked for. */
  int (*on_request_media_access_permission)(struct _cef_permission_handler_t* self, cef_browser_t* browser,
                                            cef_frame_t* frame, const cef_string_t* requesting_origin,
                                            uint32_t requested_permissions, cef_media_access_callback_t* callback);
  /* Uses the CEF_PERMISSION_TYPE_ bits instead. Keep prompt_id with the question shown, as the
     slot below names it when the prompt ends. */
  int (*on_show_permission_prompt)(struct _cef_permission_handler_t* self, cef_browser_t* browser, uint64_t prompt_id,
                                   const cef_string_t* requesting_origin, uint32_t requested_permissions,
                                   cef_permission_prompt_callback_t* callback);
  /* Also comes when the prompt ends without the browser's answer, such as when the page goes away,
     so an open question must be closed here. */
  void (*on_dismiss_permission_prompt)(struct _cef_permission_handler_t* self, cef_browser_t* browser,
                                       uint64_t prompt_id, cef_permission_request_result_t result);
} cef_permission_handler_t;

typedef struct _cef_context_menu_handler_t {
  cef_base_ref_counted_t base;
  void (*on_before_context_menu)(struct _cef_context_menu_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                 cef_context_menu_params_t* params, cef_menu_model_t* model);
  /* Return 1 to draw the menu in the browser; the callback then has to be finished with cont or
     cancel. With 0 the engine shows its own menu, or none if the model was emptied. */
  int (*run_context_menu)(struct _cef_context_menu_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                          cef_context_menu_params_t* params, cef_menu_model_t* model,
                          cef_run_context_menu_callback_t* callback);
  /* Return 1 if the command was carried out here, 0 to let the engine perform its default for that
     id. */
  int (*on_context_menu_command)(struct _cef_context_menu_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                 cef_context_menu_params_t* params, int command_id, cef_event_flags_t event_flags);
  void (*on_context_menu_dismissed)(struct _cef_context_menu_handler_t* self, cef_browser_t* browser,
                                    cef_frame_t* frame);
  int (*run_quick_menu)(struct _cef_context_menu_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                        const cef_point_t* location, const cef_size_t* size,
                        cef_quick_menu_edit_state_flags_t edit_state_flags, cef_run_quick_menu_callback_t* callback);
  int (*on_quick_menu_command)(struct _cef_context_menu_handler_t* self, cef_browser_t* browser, cef_frame_t* frame,
                               int command_id, cef_event_flags_t event_flags);
  void (*on_quick_menu_dismissed)(struct _cef_context_menu_handler_t* self, cef_browser_t* browser, cef_frame_t* frame);
} cef_context_menu_handler_t;

/* The hub the engine asks for the other handlers. Each getter gives away a reference, so add one
   to a stored handler before returning it; null means that the engine uses its defaults for that
   area. */
typedef struct _cef_client_t {
  cef_base_ref_counted_t base;
  cef_audio_handler_t* (*get_audio_handler)(struct _cef_client_t* self);
  cef_command_handler_t* (*get_command_handler)(struct _cef_client_t* self);
  cef_context_menu_handler_t* (*get_context_menu_handler)(struct _cef_client_t* self);
  cef_dialog_handler_t* (*get_dialog_handler)(struct _cef_client_t* self);
  cef_display_handler_t* (*get_display_handler)(struct _cef_client_t* self);
  cef_download_handler_t* (*get_download_handler)(struct _cef_client_t* self);
  cef_drag_handler_t* (*get_drag_handler)(struct _cef_client_t* self);
  cef_find_handler_t* (*get_find_handler)(struct _cef_client_t* self);
  cef_focus_handler_t* (*get_focus_handler)(struct _cef_client_t* self);
  cef_frame_handler_t* (*get_frame_handler)(struct _cef_client_t* self);
  cef_permission_handler_t* (*get_permission_handler)(struct _cef_client_t* self);
  cef_jsdialog_handler_t* (*get_jsdialog_handler)(struct _cef_client_t* self);
  cef_keyboard_handler_t* (*get_keyboard_handler)(struct _cef_client_t* self);
  cef_life_span_handler_t* (*get_life_span_handler)(struct _cef_client_t* self);
  cef_load_handler_t* (*get_load_handler)(struct _cef_client_t* self);
  cef_print_handler_t* (*get_print_handler)(struct _cef_client_t* self);
  cef_render_handler_t* (*get_render_handler)(struct _cef_client_t* self);
  cef_request_handler_t* (*get_request_handler)(struct _cef_client_t* self);
  /* Return 1 if the message was handled. All three object arguments must be released whatever the
     answer. */
  int (*on_process_message_received)(struct _cef_client_t* self, cef_browser_t* browser, cef_frame_t* frame,
                                     cef_process_id_t source_process, cef_process_message_t* message);
} cef_client_t;

typedef struct _cef_browser_process_handler_t {
  cef_base_ref_counted_t base;
  void (*on_register_custom_preferences)(struct _cef_browser_process_handler_t* self, cef_preferences_type_t type,
                                         cef_preference_registrar_t* registrar);
  /* The engine is ready: browsers can be created from this point on. */
  void (*on_context_initialized)(struct _cef_browser_process_handler_t* self);
  /* Runs in the browser process before a helper starts, so switches added to command_line reach
     that helper. */
  void (*on_before_child_process_launch)(struct _cef_browser_process_handler_t* self, cef_command_line_t* command_line);
  /* A second start of the program ended up in this process. Return 1 when it was dealt with, for
     example by opening a tab for the arguments given. */
  int (*on_already_running_app_relaunch)(struct _cef_browser_process_handler_t* self, cef_command_line_t* command_line,
                                         const cef_string_t* current_directory);
  /* May come from any thread: the embedder should pump after delay_ms. */
  void (*on_schedule_message_pump_work)(struct _cef_browser_process_handler_t* self, int64_t delay_ms);
  cef_client_t* (*get_default_client)(struct _cef_browser_process_handler_t* self);
  cef_request_context_handler_t* (*get_default_request_context_handler)(struct _cef_browser_process_handler_t* self);
} cef_browser_process_handler_t;

typedef struct _cef_app_t {
  cef_base_ref_counted_t base;
  /* process_type is empty in the browser process and names the kind in a helper. Test it before
     adding switches meant for just one of them. */
  void (*on_before_command_line_processing)(struct _cef_app_t* self, const cef_string_t* process_type,
                                            cef_command_line_t* command_line);
  /* Runs in each process type, and the same schemes must be registered in all of them, or the
     processes will disagree on how such an address is treated. */
  void (*on_register_custom_schemes)(struct _cef_app_t* self, cef_scheme_registrar_t* registrar);
  cef_resource_bundle_handler_t* (*get_resource_bundle_handler)(struct _cef_app_t* self);
  /* Gives away a reference on each call, so a stored handler needs an add_ref before it is
     returned. */
  cef_browser_process_handler_t* (*get_browser_process_handler)(struct _cef_app_t* self);
  cef_render_process_handler_t* (*get_render_process_handler)(struct _cef_app_t* self);
} cef_app_t;

/* --------------------------------------------------------- entry points */

#define KELVARIN_CEF_API_VERSION 15400

/* Selects the API version; returns the layer's hash text for `entry`. */
const char* cef_api_hash(int version, int entry);
/* Runs a helper process and returns its exit code, or -1 in the browser
 * process. Takes over one reference to `application` (may be null). */
int cef_execute_process(const cef_main_args_t* args, cef_app_t* application, void* windows_sandbox_info);
/* Starts the engine; 1 on success. Takes over one reference to
 * `application`. The back end is chosen here (see kelvarin/cef/test_backend.h
 * and the environment variable KELVARIN_CEF_BACKEND). */
int cef_initialize(const cef_main_args_t* args, const cef_settings_t* settings, cef_app_t* application,
                   void* windows_sandbox_info);
/* One pass of engine work; every UI-thread callback runs inside it. */
void cef_do_message_loop_work(void);
/* Call it on the thread that called cef_initialize, after all browsers have reported
   on_before_close and stored references are released. The strings returned by the kelvarin_cef_
   functions below end here too. */
void cef_shutdown(void);
/* Takes over one reference to `client`, `extra_info` and
 * `request_context`; the browser returned belongs to the caller. */
cef_browser_t* cef_browser_host_create_browser_sync(const cef_window_info_t* window_info, cef_client_t* client,
                                                    const cef_string_t* url, const cef_browser_settings_t* settings,
                                                    cef_dictionary_value_t* extra_info,
                                                    cef_request_context_t* request_context);
/* Returns an empty command line that belongs to the caller. Fill it with one of the init slots
   before reading from it, and release it through its base. */
cef_command_line_t* cef_command_line_create(void);
/* Null until the engine runs. `callback` (may be null) is taken over. */
cef_cookie_manager_t* cef_cookie_manager_get_global_manager(cef_completion_callback_t* callback);

/* The layer's own, beyond CEF: the DevTools target list on the
 * remote-debugging port listens only while a DevTools view needs it. A
 * view about to look up its target opens it (1 when it listens, 0 when it
 * cannot); it closes by itself once no view is open and no view was asked
 * for in the last 20 seconds. UI thread. */
int kelvarin_cef_open_devtools_list(void);
/* Where page pictures come from, in words for the stability log ("" when
 * the engine says nothing). Valid until cef_shutdown. UI thread. */
const char* kelvarin_cef_frame_source(void);
/* Null while the engine's own process runs; once it has gone, words for
 * the stability log. Open browsers hear it as well, through
 * on_render_process_terminated with error code -1; with none open this is
 * the only sign. Valid until cef_shutdown. UI thread. */
const char* kelvarin_cef_engine_gone(void);
/* The running engine's product and version as it names itself (for
 * example "Chrome/120.0.6099.224"; "" while unknown). Valid until the next
 * call or cef_shutdown. UI thread. */
const char* kelvarin_cef_engine_product(void);
/* The unpacked extension folders the engine loads as it starts, each one by
 * itself: CEF's "load-extension" switch joins them with commas, so a folder
 * whose path holds a comma could not be named there. Called before
 * cef_initialize; replaces the list. UI thread. */
void kelvarin_cef_set_extension_folders(const char* const* folders, size_t count);
/* What the running engine made of folder `index` of that list: 1 loaded,
 * 0 not loaded, -1 not known (yet, or at all). `text` (may be null) is set
 * to the id the engine runs it under, or to the engine's words why it does
 * not run it; null for -1. Valid until the next call or cef_shutdown. UI
 * thread. */
int kelvarin_cef_extension_outcome(size_t index, const char** text);
/* Goes up each time an outcome becomes known. UI thread. */
unsigned kelvarin_cef_extension_outcomes_version(void);

#ifdef __cplusplus
}
#endif

#endif /* KELVARIN_CEF_CEF_CAPI_H_ */
