// fmt's compiled part: the functions its headers declare but leave to the library (vformat,
// its error reports, floating-point output) and the locale helpers its headers declare as
// instantiated elsewhere, defined here from the installed fmt's own implementation header, as
// its library is built. The launcher then maps one shared library fewer at start. Headers and
// definitions come from the same installed fmt, so they cannot disagree; a program that uses
// something only the shared library defines still links it.
#include <fmt/format-inl.h>

FMT_BEGIN_NAMESPACE
namespace detail {
template auto thousands_sep_impl<char>(locale_ref) -> thousands_sep_result<char>;
template auto thousands_sep_impl<wchar_t>(locale_ref) -> thousands_sep_result<wchar_t>;
template auto decimal_point_impl<char>(locale_ref) -> char;
template auto decimal_point_impl<wchar_t>(locale_ref) -> wchar_t;
}  // namespace detail
FMT_END_NAMESPACE
