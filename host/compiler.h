// Compiler-specific spelling, kept in one place so the module builds with
// both MinGW GCC and the Windows compiler.
#pragma once

#if !defined(_WIN32) || defined(_WIN64)
#error "the panel interface is 32-bit Windows (i686) only"
#endif

// Every call across the host boundary uses the callee-pops convention.
// Both compilers spell it the same way; the macro keeps it greppable.
#define PANEL_CALL __stdcall

#if defined(__cplusplus) && __cplusplus >= 202002L
#define PANEL_CONSTINIT constinit
#elif defined(_MSVC_LANG) && _MSVC_LANG >= 202002L
#define PANEL_CONSTINIT constinit
#else
#define PANEL_CONSTINIT
#endif

// The bits of a value read as another type of the same size, with no
// library header: both compilers offer the builtin behind std::bit_cast.
#define PANEL_BIT_CAST(type, value) __builtin_bit_cast(type, value)
