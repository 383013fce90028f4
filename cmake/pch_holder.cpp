// Owns the precompiled header that the project's targets reuse; nothing is compiled from it.
