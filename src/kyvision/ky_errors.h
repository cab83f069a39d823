/* Error codes of the vision library. Every entry point returns 0 or one of
 * these positive codes; ky_err_checkStatus writes the text of each. The
 * host's own codes (8xxx, 9xxx) also have texts so that one call serves
 * every report. */
#ifndef KYVISION_KY_ERRORS_H
#define KYVISION_KY_ERRORS_H

#define KY_OK 0

/* library codes */
#define KY_ERR_INVALID_HANDLE 1001   /* handle is 0, forged or already released */
#define KY_ERR_WRONG_TYPE 1002       /* object has another type than the operation needs */
#define KY_ERR_NULL_POINTER 1003     /* a required address argument is null */
#define KY_ERR_BAD_ARGUMENT 1004     /* a numeric or text argument is not acceptable */
#define KY_ERR_OUT_OF_RANGE 1005     /* index or coordinate outside the object */
#define KY_ERR_EMPTY_OBJECT 1006     /* the operation needs a non-empty object */
#define KY_ERR_TOO_LARGE 1007        /* a size exceeds the library's limits */
#define KY_ERR_TYPE_MISMATCH 1008    /* inputs differ in size, channels or pixel type */
#define KY_ERR_NO_MEMORY 1009        /* allocation failed or the object table is full */
#define KY_ERR_OWNED 1010            /* object belongs to a list or pointer object */
#define KY_ERR_NOT_OWNER 1011        /* mutex unlocked by a thread that does not hold it */
#define KY_ERR_FILE_OPEN 1012        /* file cannot be opened */
#define KY_ERR_FILE_READ 1013        /* file cannot be read or is truncated */
#define KY_ERR_FILE_WRITE 1014       /* file cannot be written */
#define KY_ERR_FILE_FORMAT 1015      /* file is not an object file or is damaged */
#define KY_ERR_FILE_VERSION 1016     /* object file of a newer format version */
#define KY_ERR_FILE_CHECKSUM 1017    /* object file checksum mismatch */
#define KY_ERR_UNKNOWN_PARAM 1018    /* no library parameter of that name */
#define KY_ERR_PARAM_TYPE 1019       /* parameter exists with another value type */
#define KY_ERR_NOT_SUPPORTED 1020    /* operation or mode not supported */
#define KY_ERR_EXEC 1021             /* shell command cannot be started */
#define KY_ERR_BUFFER_SMALL 1022     /* output buffer too small for the text */
#define KY_ERR_INTERNAL 1023         /* unexpected internal failure */
#define KY_ERR_UNKNOWN_FEATURE 1024  /* feature name not known */
#define KY_ERR_IMAGE_CODEC 1025      /* image format cannot be read or written */
#define KY_ERR_SINGULAR 1026         /* transformation matrix cannot be inverted */
#define KY_ERR_NOT_AVAILABLE 1027    /* the library does not compute this operation yet */
#define KY_ERR_LIST_CYCLE 1028       /* the pointer list would hold itself (directly or through others) */
#define KY_ERR_NO_FONT 1029          /* no font file for drawing text */
#define KY_ERR_NO_MATCH_BOXES 1030   /* the matrix holds no matches of a find operation (their boxes are not known) */
/* calibration */
#define KY_ERR_PLATE_NOT_FOUND 1060  /* the calibration plate was not found in an image */
#define KY_ERR_TOO_FEW_VIEWS 1061    /* too few views or points to determine the camera */
#define KY_ERR_DEGENERATE 1062       /* views or points do not determine the result (coplanar, parallel, collinear) or it is out of range */
/* camera codes */
#define KY_ERR_CAM_TIMEOUT 1040      /* no frame from the camera within the time-out */
#define KY_ERR_CAM_LOST 1041         /* the camera stopped answering; its acquisition ended */
#define KY_ERR_CAM_READ_ONLY 1042    /* camera feature cannot be written (read-only, or locked now) */
#define KY_ERR_CAM_NOT_STARTED 1043  /* the camera's acquisition is not running (or was stopped) */
#define KY_ERR_CAM_NOT_FOUND 1044    /* no camera (or camera interface) of that name, key or address */
#define KY_ERR_CAM_OPEN 1045         /* camera found but cannot be opened (another host controls it) */

/* host codes (texts only; the library returns 8601 from ky_ptr_listDelete
 * when the position holds no element) */
#define KY_ERR_NO_ELEMENT 8601

#endif
