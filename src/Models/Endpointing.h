#pragma once

// How the speech capture decides that an utterance has ended: silent and
// echo sessions tolerate long pauses, full-assistant sessions work by turns.
// Never stored.
enum class Endpointing { longPauseTolerant, turnBased };
