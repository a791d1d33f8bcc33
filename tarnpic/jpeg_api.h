/* Public interface of libtarnpic, the JPEG picture library of the video
 * control.
 *
 * Four calls over an opaque 32-bit handle. A live handle pulls one JPEG
 * picture per decode through its get-data function; a playback handle reads
 * the pictures of a QuickTime movie (".mov") one after another through its
 * get-byte, read and seek functions. Pictures come out as packed rows of
 * 3-byte pixels in blue, green, red order, top row first, at most 352 x 288;
 * a larger picture is decoded scaled down to fit (7/8 ... 1/8) or refused.
 * Plain C. */
#ifndef TARNPIC_JPEG_API_H
#define TARNPIC_JPEG_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 is never a valid handle. */
typedef uint32_t TarnpicHandle;

/* The caller's decode settings record (see decoder/mpeg_api.h); accepted for
 * the caller's convenience, not read. */
struct DecodeSettings;

/* Next byte of source as 0..255, or -1 at the end. */
typedef int (*TarnpicGetByte)(void* source);
/* Copy up to size * count bytes into buffer; returns the items copied, 0 at
 * the end, negative on an error. */
typedef int (*TarnpicRead)(void* buffer, int size, int count, void* source);
/* Move the position of source (origin 0 start, 1 current, 2 end); returns the
 * new position, negative on an error. */
typedef int (*TarnpicSeek)(void* source, int offset, int origin);
/* Store the address of source's picture bytes in *data; return their count. */
typedef int (*TarnpicGetData)(const uint8_t** data, void* source);

#define TARNPIC_MAX_WIDTH 352
#define TARNPIC_MAX_HEIGHT 288

/* Results of jpeg_decode and jpeg_file_init. */
#define TARNPIC_OK 0
#define TARNPIC_END_OF_MOVIE 1    /* every picture of the movie was handed out */
#define TARNPIC_BAD_ARGUMENT (-1) /* unknown handle, missing output or function */
#define TARNPIC_NO_DATA (-2)      /* the source gave no bytes */
#define TARNPIC_BAD_PICTURE (-3)  /* corrupt, truncated or unsupported JPEG data */
#define TARNPIC_TOO_LARGE (-4)    /* larger than 352 x 288 even at 1/8 scale */
#define TARNPIC_BAD_MOVIE (-5)    /* not a movie this library can read */
#define TARNPIC_OUT_OF_MEMORY (-6)

/* A new handle; any function may be null. Returns 0 when no handle can be
 * made. Handles live until the process ends. */
TarnpicHandle jpeg_init(TarnpicGetByte get_byte, TarnpicRead read, TarnpicSeek seek,
                        TarnpicGetData get_data);

/* Decodes one picture: in playback (after jpeg_file_init) the movie's next
 * picture, source being ignored; otherwise the bytes that get_data gives for
 * source. On TARNPIC_OK *width, *height and rgb (room for 352 x 288 x 3
 * bytes) hold the picture; any other result leaves all three as they were.
 * In playback a picture that cannot be decoded is skipped by the next call. */
int jpeg_decode(TarnpicHandle handle, void* source, const struct DecodeSettings* settings,
                int32_t* width, int32_t* height, uint8_t* rgb);

/* Starts playback of the movie behind file through the handle's read and
 * seek functions. Returns TARNPIC_OK, or an error and the handle is not in
 * playback. */
int jpeg_file_init(TarnpicHandle handle, void* file);

/* Ends playback and frees what it held; the handle keeps its functions. */
int jpeg_file_exit(TarnpicHandle handle);

#ifdef __cplusplus
}
#endif

#endif /* TARNPIC_JPEG_API_H */
