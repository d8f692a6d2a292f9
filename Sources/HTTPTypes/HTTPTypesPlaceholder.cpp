// Placeholder until the HTTP types land.
