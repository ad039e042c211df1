target_sources(${fuzz_target} PRIVATE
  ${PROJECT_SOURCE_DIR}/app/apps/games/sip_message.cpp
  ${PROJECT_SOURCE_DIR}/app/apps/games/voice_chat.cpp)
target_include_directories(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/app)
