# Writes OUTPUT: a C++ source defining UPLOAD_PAGE_HTML and UPLOAD_ICON_PNG
# from the files PAGE and ICON, byte for byte.
function(bytes_literal file out_var)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" len)
  set(lines "")
  set(pos 0)
  while(pos LESS len)
    string(SUBSTRING "${hex}" ${pos} 64 piece)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" piece "${piece}")
    string(APPEND lines "    \"${piece}\"\n")
    math(EXPR pos "${pos} + 64")
  endwhile()
  math(EXPR size "${len} / 2")
  set(${out_var} "${lines}" PARENT_SCOPE)
  set(${out_var}_SIZE ${size} PARENT_SCOPE)
endfunction()

bytes_literal(${PAGE} page)
bytes_literal(${ICON} icon)
file(WRITE ${OUTPUT}.tmp
"// Generated from the page folder; do not edit.
#include \"http_server/assets.hpp\"

namespace korvale::http_server {
namespace {
constexpr char kPage[] =
${page};
constexpr char kIcon[] =
${icon};
}  // namespace

const std::string_view UPLOAD_PAGE_HTML(kPage, ${page_SIZE});
const std::string_view UPLOAD_ICON_PNG(kIcon, ${icon_SIZE});

}  // namespace korvale::http_server
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
