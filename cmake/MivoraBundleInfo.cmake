# The bundle info file: Info.json beside an executable, read by APIConfiguration::bundled().
#   mivora_bundle_info(<target>)
# Values come from the cache (cmake -DMIVORA_BASE_URL=https://... -DMIVORA_API_KEY=...); a value
# not given stays the unexpanded "$(NAME)" text, which the app treats as missing.

set(MIVORA_BASE_URL "" CACHE STRING "Base URL of the Mivora web service (https, ending in /)")
set(MIVORA_API_KEY "" CACHE STRING "API key sent with every service request")

function(_mivora_json_text out value placeholder)
  if(value STREQUAL "")
    set(value "$(${placeholder})")
  endif()
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

function(mivora_bundle_info target)
  _mivora_json_text(base "${MIVORA_BASE_URL}" MIVORA_BASE_URL)
  _mivora_json_text(key "${MIVORA_API_KEY}" MIVORA_API_KEY)
  set(content "{\n  \"CFBundleShortVersionString\": \"${PROJECT_VERSION}\",\n  \"MivoraBaseURL\": ${base},\n  \"MivoraAPIKey\": ${key}\n}\n")
  file(GENERATE OUTPUT "$<TARGET_FILE_DIR:${target}>/Info.json" CONTENT "${content}")
endfunction()
