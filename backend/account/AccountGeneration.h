#pragma once
// The process's account generation. Every log-in, account creation and
// log-out starts a new one, whichever object started it (the window's
// account panel, the upload engine's automatic log-in): the completion of one
// started in an earlier generation changes nothing, so that a log-in still in
// flight when the user logged out cannot log the user back in.
//
// advance() only counts (any thread, never waits). What a completion writes
// (the store's account record, the keyring) runs under one lock with the
// check, and log-out's writes run under the same lock, so a log-out that
// comes after the check waits for those writes and then undoes them.

#include <cstdint>
#include <mutex>

namespace zirv::account {

class AccountGeneration {
public:
    // Starts a new generation and answers it.
    static uint64_t advance();
    static uint64_t current();

    // Runs `work` under the lock when `generation` is still the current one;
    // false (and `work` not run) when another has started since.
    template <class Work>
    static bool runIfCurrent(uint64_t generation, Work&& work)
    {
        const std::lock_guard lock(writesMutex());
        if (current() != generation)
            return false;
        work();
        return true;
    }

    // Runs `work` under the lock.
    template <class Work>
    static void runLocked(Work&& work)
    {
        const std::lock_guard lock(writesMutex());
        work();
    }

private:
    static std::mutex& writesMutex();
};

} // namespace zirv::account
