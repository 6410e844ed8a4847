# Configures the tree SOURCE in the scratch folder DEST the way a newcomer follows README's
# "Installing": the product's command as written (its key paths are placeholders, so it fails),
# then the command for a try with the test keys in the same folder, then the configure of
# `./dev demo` there, each taken from README.md and dev. The refused key paths must not outlive
# the failed configure: the two later ones succeed. Then the test keys' permission must not outlive
# the configures it was given with: a product configure of the demo's folder that names only one
# of the two keys is refused for the other, and a product configure refused for one key keeps
# neither.
# cmake -DSOURCE=... -DDEST=... -P check-key-settings.cmake
file(REMOVE_RECURSE "${DEST}")

# The arguments of a command line of the text, after "cmake -S . -B build/release", as a list.
function(arguments_of line out)
    string(STRIP "${line}" line)
    string(REGEX REPLACE "#.*$" "" line "${line}")
    string(REGEX REPLACE "^ *cmake -S \\. -B build/release *" "" line "${line}")
    string(STRIP "${line}" line)
    separate_arguments(line UNIX_COMMAND "${line}")
    set(${out} "${line}" PARENT_SCOPE)
endfunction()

file(READ "${SOURCE}/README.md" readme)
string(FIND "${readme}" "\n## Installing\n" start)
if(start LESS 0)
    message(FATAL_ERROR "README.md has no section Installing")
endif()
string(SUBSTRING "${readme}" ${start} -1 installing)
string(REGEX REPLACE "\\\\\n *" "" installing "${installing}") # continued lines joined
string(REGEX MATCHALL "\n    cmake -S \\. -B build/release [^\n]*" configures "${installing}")
list(LENGTH configures count)
if(count LESS 2)
    message(FATAL_ERROR "Installing shows fewer than two configure commands:\n${configures}")
endif()
list(GET configures 0 first)
set(product "")
foreach(line ${configures})
    if(line MATCHES "AMBREL_UPDATE_KEY=" AND line MATCHES "AMBREL_LAUNCHER_KEY=")
        set(product "${line}")
        break()
    endif()
endforeach()
if(NOT first MATCHES "-DAMBREL_TEST_KEYS=ON")
    message(FATAL_ERROR "Installing's first command is not the one anyone can run:${first}")
endif()
if(NOT product)
    message(FATAL_ERROR "Installing shows no product command naming both keys")
endif()

file(READ "${SOURCE}/dev" dev)
string(FIND "${dev}" "\ndemo)" demo)
string(SUBSTRING "${dev}" ${demo} -1 demo)
if(NOT demo MATCHES "\n *build build/release ([a-z]+) ([A-Za-z]+) ([^\n]*)")
    message(FATAL_ERROR "dev's demo builds no build/release")
endif()
set(demo_arguments -G Ninja -DCMAKE_BUILD_TYPE=${CMAKE_MATCH_2} -DAMBREL_SANITIZE=${CMAKE_MATCH_1})
separate_arguments(extra UNIX_COMMAND "${CMAKE_MATCH_3}")
list(APPEND demo_arguments ${extra})

function(configure what expected)
    execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${DEST}" ${ARGN}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(expected STREQUAL "fails" AND result EQUAL 0)
        message(FATAL_ERROR "${what} configured:\n${output}")
    elseif(expected STREQUAL "works" AND NOT result EQUAL 0)
        message(FATAL_ERROR "${what} failed:\n${output}")
    endif()
    # CMake wraps the lines of its messages: the words matter, not where a line broke.
    string(REGEX REPLACE "[ \n]+" " " output "${output}")
    set(output "${output}" PARENT_SCOPE)
endfunction()

arguments_of("${product}" product_arguments)
configure("README's product command with its placeholder keys" fails ${product_arguments})
# Both refusals are told at once, so one correction is enough.
foreach(variable AMBREL_UPDATE_KEY AMBREL_LAUNCHER_KEY)
    if(NOT output MATCHES "${variable}: there is no file")
        message(FATAL_ERROR "the failed configure does not name ${variable}:\n${output}")
    endif()
endforeach()
arguments_of("${first}" first_arguments)
configure("README's command with the test keys after it" works ${first_arguments})
configure("dev demo's configure after them" works ${demo_arguments})

# The build's own configure (as when it finds a new source file) keeps the test keys, and says so.
configure("a configure of the demo's folder that names nothing" works)
foreach(variable AMBREL_UPDATE_KEY AMBREL_LAUNCHER_KEY)
    if(NOT output MATCHES "${variable}: this build compiles in the tree's test key")
        message(FATAL_ERROR "a test-key build does not say that it keeps ${variable}'s test key:\n${output}")
    endif()
endforeach()

# README's product command in the demo's folder, naming only one of the two keys: the permission
# of the demo's configure does not carry over, so the key left out is refused, not built in.
set(keys "${DEST}-keys")
file(REMOVE_RECURSE "${keys}")
file(WRITE "${keys}/update-key.pem" "-----BEGIN PUBLIC KEY-----\nMFkw\n-----END PUBLIC KEY-----\n")
file(WRITE "${keys}/launcher-key.txt" "cHJvZHVjdA==\n")
set(product_keys AMBREL_UPDATE_KEY "${keys}/update-key.pem" AMBREL_LAUNCHER_KEY "${keys}/launcher-key.txt")
# README's product command with the key named given its file above, and without left_out's setting
# (when one is given).
function(product_naming named left_out out)
    list(FIND product_keys ${named} at)
    math(EXPR at "${at} + 1")
    list(GET product_keys ${at} file)
    set(arguments "")
    foreach(argument ${product_arguments})
        if(left_out AND argument MATCHES "^-D${left_out}=")
            continue()
        endif()
        string(REGEX REPLACE "^(-D${named}=).*" "\\1${file}" argument "${argument}")
        list(APPEND arguments "${argument}")
    endforeach()
    set(${out} "${arguments}" PARENT_SCOPE)
endfunction()
foreach(pair "AMBREL_UPDATE_KEY;AMBREL_LAUNCHER_KEY" "AMBREL_LAUNCHER_KEY;AMBREL_UPDATE_KEY")
    list(GET pair 0 named)
    list(GET pair 1 left_out)
    if(named STREQUAL AMBREL_LAUNCHER_KEY) # the demo's folder again, as the first time
        file(REMOVE_RECURSE "${DEST}")
        configure("dev demo's configure before the product's" works ${demo_arguments})
    endif()
    product_naming(${named} ${left_out} arguments)
    configure("README's product command naming only ${named} after dev demo" fails ${arguments})
    if(NOT output MATCHES "${left_out}: [^ ]+ is the tree's test key")
        message(FATAL_ERROR "the product configure without ${left_out} does not refuse its test key:\n${output}")
    endif()
    if(output MATCHES "${named}: ")
        message(FATAL_ERROR "the product configure says something of ${named}, which it names:\n${output}")
    endif()
endforeach()
# README's product command refused for one key only: the other key it named is not kept either, so
# README's test-key command after it builds in the test keys, as README says.
foreach(pair "AMBREL_UPDATE_KEY;AMBREL_LAUNCHER_KEY" "AMBREL_LAUNCHER_KEY;AMBREL_UPDATE_KEY")
    list(GET pair 0 named)
    list(GET pair 1 refused)
    file(REMOVE_RECURSE "${DEST}")
    product_naming(${named} "" arguments)
    configure("README's product command with only ${named} in place" fails ${arguments})
    if(NOT output MATCHES "${refused}: there is no file")
        message(FATAL_ERROR "the configure does not refuse ${refused}:\n${output}")
    endif()
    configure("README's command with the test keys after it" works ${first_arguments})
    foreach(variable AMBREL_UPDATE_KEY AMBREL_LAUNCHER_KEY)
        if(NOT output MATCHES "${variable}: this build compiles in the tree's test key")
            message(FATAL_ERROR "the test-key configure after a refused one builds in another ${variable}:\n${output}")
        endif()
    endforeach()
endforeach()
file(REMOVE_RECURSE "${DEST}" "${keys}")
