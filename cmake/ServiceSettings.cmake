# The maker's web service as build settings. The host name, the signing key
# and the addresses never appear as plain text in the sources or the built
# module: the build writes them, each byte exclusive-or a mask, into a
# generated source file (ServiceSettings.cpp in the build tree), and the
# plug-in rebuilds the texts when it needs them.
#
# The signing key is a secret shared with the service. A release build passes
# the maker's key (-DVI1_SIGNING_KEY=... or -DVI1_SIGNING_KEY_FILE=...); a
# tree configured without one gets a random development key of its own, kept
# in the tree's cache and in <build>/service/signing-key (read by the tests'
# reference service).

set(VI1_SERVICE_HOST "wrenaudio.com" CACHE STRING "Host name of the maker's web service (HTTPS, port 443)")
set(VI1_RELEASE_DOMAIN "wrenaudio.com" CACHE STRING "Domain a release page offered by the update check must belong to")
set(VI1_HOMEPAGE_ADDRESS "https://wrenaudio.com" CACHE STRING "The maker's homepage (feedback form)")
set(VI1_COMMUNITY_ADDRESS "https://discord.gg/wrenaudio" CACHE STRING "The maker's community invite (feedback form)")
set(VI1_SIGNING_KEY_FILE "" CACHE FILEPATH "File holding the 64-character signing key shared with the service")
set(VI1_SIGNING_KEY "" CACHE STRING "The 64-character signing key shared with the service (prefer VI1_SIGNING_KEY_FILE)")
mark_as_advanced(VI1_SIGNING_KEY)
set(VI1_SCRAMBLE_MASK 0xA7 CACHE STRING "Byte (1 to 255) that the stored texts are combined with")

option(VI1_SERVICE_TEST_HOOKS
    "Test trees only: the service's base address can be redirected by the environment (VI1_TEST_SERVICE_URL)" OFF)

set(signingKeyLength 64)
set(VI1_SIGNING_KEY_FOR_TESTS ${CMAKE_BINARY_DIR}/service/signing-key)
if(VI1_SIGNING_KEY_FILE)
    file(READ "${VI1_SIGNING_KEY_FILE}" vi1SigningKey)
    string(STRIP "${vi1SigningKey}" vi1SigningKey)
    # A new key in the file reconfigures the tree.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VI1_SIGNING_KEY_FILE}")
    set(keyFileToWrite "")
    set(VI1_SIGNING_KEY_FOR_TESTS "${VI1_SIGNING_KEY_FILE}")
elseif(VI1_SIGNING_KEY)
    set(vi1SigningKey "${VI1_SIGNING_KEY}")
    set(keyFileToWrite ${VI1_SIGNING_KEY_FOR_TESTS})
else()
    if(NOT VI1_DEVELOPMENT_SIGNING_KEY)
        string(RANDOM LENGTH ${signingKeyLength}
            ALPHABET "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
            developmentKey)
        set(VI1_DEVELOPMENT_SIGNING_KEY "${developmentKey}" CACHE INTERNAL "This tree's random signing key")
    endif()
    message(WARNING "VI-1: no signing key given (VI1_SIGNING_KEY_FILE): this tree uses a random development key, "
                    "which the maker's service does not know. Fine for development and tests, not for a release.")
    set(vi1SigningKey "${VI1_DEVELOPMENT_SIGNING_KEY}")
    set(keyFileToWrite ${VI1_SIGNING_KEY_FOR_TESTS})
endif()

string(LENGTH "${vi1SigningKey}" keyLength)
if(NOT keyLength EQUAL signingKeyLength)
    message(FATAL_ERROR "The signing key must be ${signingKeyLength} characters long (it has ${keyLength})")
endif()
if(NOT vi1SigningKey MATCHES "^[!-~]+$")
    message(FATAL_ERROR "The signing key must be printable ASCII without spaces")
endif()
foreach(setting VI1_SERVICE_HOST VI1_RELEASE_DOMAIN VI1_HOMEPAGE_ADDRESS VI1_COMMUNITY_ADDRESS)
    # Plain ASCII: the plug-in rebuilds each byte as one character.
    if(NOT "${${setting}}" MATCHES "^[!-~]+$")
        message(FATAL_ERROR "${setting} must be printable ASCII without spaces, and not empty")
    endif()
endforeach()
math(EXPR scrambleMask "${VI1_SCRAMBLE_MASK}")
if(scrambleMask LESS 1 OR scrambleMask GREATER 255)
    message(FATAL_ERROR "VI1_SCRAMBLE_MASK must lie between 1 and 255")
endif()

# "text" -> "0x.., 0x.., ..." with every byte exclusive-or the mask.
function(vi1_scramble text outVar outLength)
    string(HEX "${text}" hex)
    string(LENGTH "${hex}" hexLength)
    set(bytes "")
    set(count 0)
    if(hexLength GREATER 0)
        math(EXPR last "${hexLength} - 2")
        foreach(i RANGE 0 ${last} 2)
            string(SUBSTRING "${hex}" ${i} 2 pair)
            math(EXPR scrambled "0x${pair} ^ ${scrambleMask}" OUTPUT_FORMAT HEXADECIMAL)
            list(APPEND bytes "${scrambled}")
            math(EXPR count "${count} + 1")
        endforeach()
    endif()
    list(JOIN bytes ", " joined)
    set(${outVar} "${joined}" PARENT_SCOPE)
    set(${outLength} ${count} PARENT_SCOPE)
endfunction()

vi1_scramble("${VI1_SERVICE_HOST}" VI1_SERVICE_HOST_BYTES VI1_SERVICE_HOST_SIZE)
vi1_scramble("${vi1SigningKey}" VI1_SIGNING_KEY_BYTES VI1_SIGNING_KEY_SIZE)
vi1_scramble("${VI1_RELEASE_DOMAIN}" VI1_RELEASE_DOMAIN_BYTES VI1_RELEASE_DOMAIN_SIZE)
vi1_scramble("${VI1_HOMEPAGE_ADDRESS}" VI1_HOMEPAGE_BYTES VI1_HOMEPAGE_SIZE)
vi1_scramble("${VI1_COMMUNITY_ADDRESS}" VI1_COMMUNITY_BYTES VI1_COMMUNITY_SIZE)
set(VI1_SCRAMBLE_MASK_VALUE ${scrambleMask})

set(VI1_SERVICE_SETTINGS_SOURCE ${CMAKE_BINARY_DIR}/generated/ServiceSettings.cpp)
configure_file(${CMAKE_SOURCE_DIR}/services/ServiceSettings.cpp.in ${VI1_SERVICE_SETTINGS_SOURCE} @ONLY)

# The key for the tests' reference service (a key given as a file is used from
# there), readable by the owner only from before the key is written into it.
if(keyFileToWrite)
    get_filename_component(keyFolder ${keyFileToWrite} DIRECTORY)
    file(MAKE_DIRECTORY ${keyFolder})
    file(TOUCH ${keyFileToWrite})
    file(CHMOD ${keyFileToWrite} PERMISSIONS OWNER_READ OWNER_WRITE)
    file(WRITE ${keyFileToWrite} "${vi1SigningKey}")
endif()

unset(vi1SigningKey)
