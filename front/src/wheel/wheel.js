import '../shared/filetypes.css';
import './wheel.css';
import { keepPageInApp } from '../shared/filetypes.js';

keepPageInApp();
