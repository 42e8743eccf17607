// Console script placeholder.
