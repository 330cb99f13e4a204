#pragma once

// This process's resident memory, from /proc/self/status, in MiB: anonymous
// pages (heap, engine buffers) and pages of mapped files.
struct ResidentMemory {
    double anonymousMiB = 0;
    double fileMiB = 0;

    static ResidentMemory now();
    double totalMiB() const { return anonymousMiB + fileMiB; }
};
