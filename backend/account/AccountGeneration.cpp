/*
 * Holds the account generation in one atomic counter and the writes lock in a function-local
 * static, created on its first use.
 */
#include "AccountGeneration.h"

#include <atomic>

namespace zirv::account {

namespace {

std::atomic<uint64_t> generation{0};

} // namespace

uint64_t AccountGeneration::advance()
{
    return generation.fetch_add(1, std::memory_order_acq_rel) + 1;
}

uint64_t AccountGeneration::current()
{
    return generation.load(std::memory_order_acquire);
}

std::mutex& AccountGeneration::writesMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace zirv::account
