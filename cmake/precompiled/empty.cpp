// The precompiled header is this target's only product.
