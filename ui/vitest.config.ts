import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    // Whole wizard flows take 1-2 s in jsdom alone and several times that on a loaded machine; the limit is there
    // to end a hung test, not to time one.
    testTimeout: 15000,
  },
});
