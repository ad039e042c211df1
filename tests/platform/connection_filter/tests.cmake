set_tests_properties(${test_target} PROPERTIES LABELS "netns" TIMEOUT 300)
