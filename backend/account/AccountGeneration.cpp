#include "AccountGeneration.h"

#include <atomic>
#include <mutex>

namespace zirv::account {

namespace {

std::atomic<uint64_t> generation{0};

std::mutex& writesMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

uint64_t AccountGeneration::advance()
{
    return generation.fetch_add(1, std::memory_order_acq_rel) + 1;
}

uint64_t AccountGeneration::current()
{
    return generation.load(std::memory_order_acquire);
}

AccountGeneration::Locked::Locked()
{
    writesMutex().lock();
}

AccountGeneration::Locked::~Locked()
{
    writesMutex().unlock();
}

} // namespace zirv::account
