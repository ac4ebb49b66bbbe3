// Stream modifiers (frame decryption and encryption) and request encryption of the engine.
