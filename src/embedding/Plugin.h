#pragma once

namespace zelvo::embedding {

// Base class of every plug-in: the registrar that owns it destroys it through this.
class Plugin {
public:
    virtual ~Plugin() = default;
};

} // namespace zelvo::embedding
