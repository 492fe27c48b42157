#include "shell/AccountScope.h"

#include "base/QueryCache.h"
#include "base/TaskPool.h"

namespace zelvo {

AccountScope::AccountScope(QString userId)
    : m_userId(std::move(userId)), m_queryCache(std::make_shared<QueryCache>()),
      m_uploadSlots(std::make_shared<TaskPool>(1)) {}

AccountScope::~AccountScope() = default;

} // namespace zelvo
