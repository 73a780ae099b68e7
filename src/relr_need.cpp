// glibc 2.36 refuses to load a program with packed relative relocations unless the program
// needs the C library's GLIBC_ABI_DT_RELR version. GNU ld adds that need itself; lld 14 does
// not, so the launcher names the version's marker symbol, which only the C library defines.
extern "C" const char GLIBC_ABI_DT_RELR[];
[[gnu::used]] static const void* const vantor_needs_relr = GLIBC_ABI_DT_RELR;
