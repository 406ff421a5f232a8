// Found before libjpeg's own jpeglib.h in the Windows build. The framework
// includes <jpeglib.h> inside a namespace of its own and, on MinGW, looks for
// libjpeg's "boolean" there. libjpeg's Windows configuration declares it only
// when windows.h has not (rpcndr.h declares the same unsigned char globally),
// and windows.h always comes first in the framework: the global declaration is
// then made visible in the framework's namespace.
#include_next <jpeglib.h>

#if defined(__cplusplus) && defined(__RPCNDR_H__)
using ::boolean;
#endif
