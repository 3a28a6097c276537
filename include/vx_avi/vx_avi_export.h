/* Calling convention and visibility of the VX_AVI exports. */
#ifndef VX_AVI_EXPORT_H
#define VX_AVI_EXPORT_H

#if defined(_WIN32)
/* cdecl with undecorated names; the module definition fixes names and ordinals. */
#  define VX_AVI_CALL __cdecl
#  define VX_AVI_API
#else
#  define VX_AVI_CALL
#  define VX_AVI_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#  define VX_AVI_EXTERN_C_BEGIN extern "C" {
#  define VX_AVI_EXTERN_C_END }
#else
#  define VX_AVI_EXTERN_C_BEGIN
#  define VX_AVI_EXTERN_C_END
#endif

#endif
