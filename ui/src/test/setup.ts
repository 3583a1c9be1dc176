// The suite runs beside the C++ tests on a busy machine: waits are generous, assertions are not.
import { configure } from '@testing-library/react';

configure({ asyncUtilTimeout: 8000 });
