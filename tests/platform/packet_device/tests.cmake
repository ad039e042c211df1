# The TAP tests need root and namespaces of their own: they run as a test of their own, labelled netns.
set_tests_properties(${test_target} PROPERTIES ENVIRONMENT "GTEST_FILTER=-*Netns*")
add_test(NAME test_platform_packet_device_netns COMMAND ${test_target} --gtest_brief=1
  --gtest_filter=*Netns*)
set_tests_properties(test_platform_packet_device_netns PROPERTIES LABELS netns TIMEOUT 300)
