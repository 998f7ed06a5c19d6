# Writes CHANGELOG.md as a Debian changelog, the form Debian keeps in
# /usr/share/doc/<package>/changelog.gz: each "## VERSION (YYYY-MM-DD HH:MM UTC)"
# section becomes an entry, each "- " item a "  * " line (its continuation
# lines indented to match), signed by the maintainer on that date.
#   cmake -DINPUT=CHANGELOG.md -DOUTPUT=changelog -DMAINTAINER="..." -P cmake/debian_changelog.cmake
file(STRINGS "${INPUT}" lines)

# The RFC 5322 date of a YYYY-MM-DD day at HH:MM UTC.
function(rfc_date day time out)
  string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" _ "${day}")
  set(y ${CMAKE_MATCH_1})
  math(EXPR m "${CMAKE_MATCH_2}")
  math(EXPR d "${CMAKE_MATCH_3}")
  # Zeller's congruence: 0 is Saturday.
  set(zy ${y})
  set(zm ${m})
  if(zm LESS 3)
    math(EXPR zm "${zm} + 12")
    math(EXPR zy "${zy} - 1")
  endif()
  math(EXPR weekday "(${d} + (13 * (${zm} + 1)) / 5 + ${zy} % 100 + (${zy} % 100) / 4 + (${zy} / 100) / 4 + 5 * (${zy} / 100)) % 7")
  set(names Sat Sun Mon Tue Wed Thu Fri)
  list(GET names ${weekday} weekday_name)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  math(EXPR month_index "${m} - 1")
  list(GET months ${month_index} month_name)
  if(d LESS 10)
    set(d "0${d}")
  endif()
  set(${out} "${weekday_name}, ${d} ${month_name} ${y} ${time}:00 +0000" PARENT_SCOPE)
endfunction()

set(text "")
set(signature "")
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([^ ]+) \\(([0-9-]+) ([0-9:]+) UTC\\)$")
    set(text "${text}${signature}")
    rfc_date("${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}" date)
    set(text "${text}frequenza (${CMAKE_MATCH_1}) unstable; urgency=medium\n\n")
    set(signature "\n -- ${MAINTAINER}  ${date}\n\n")
  elseif(line MATCHES "^- (.*)$")
    set(text "${text}  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  (.*)$" AND NOT signature STREQUAL "")
    set(text "${text}    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
string(REGEX REPLACE "\n\n$" "\n" text "${text}${signature}")
file(WRITE "${OUTPUT}" "${text}")
