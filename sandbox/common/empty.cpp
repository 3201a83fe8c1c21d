// Keeps the shared sandbox library non-empty while it has no other source.
