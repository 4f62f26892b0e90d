#pragma once

// Registers the compiled-in resources (":/style/..."). The resources live in a static library,
// so every process that uses them calls this once before the first ":/" path; repeated calls
// are harmless.
void KestraInitResources();
