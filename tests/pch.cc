// The translation unit of the precompiled header the test programs share.
